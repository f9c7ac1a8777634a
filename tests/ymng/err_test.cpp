// The registry's error stack: pushes, bounds, iteration and the two printers.
#include <gtest/gtest.h>

#include <string>

#include "ymng/ysm_err.h"
#include "ymng/yoffset.h"
#include "ymng_test_util.h"

namespace {

// Exercises a bounded stack of error records, each with a code, a message and the place it came
// from. Tests on a stack of their own hold it in a Stack, which frees it through this deleter,
// push records and then look at them by popping, by walking or through the printed text. The last
// test uses the default stack instead, which is addressed by a null pointer.
struct StackFree {
  void operator()(YSMErrStack* s) const { ysm_err_free(s); }
};
using Stack = std::unique_ptr<YSMErrStack, StackFree>;

TEST(ErrStack, PushReturnsMinusCodeAndAFullStackTakesNothing) {
  Stack s(ysm_err_create(2));
  ASSERT_TRUE(s);
  EXPECT_EQ(-3, ysm_err_push(s.get(), "f", 1, "g", 3, "one"));
  EXPECT_EQ(-4, ysm_err_push(s.get(), "f", 2, "g", 4, "two"));
  // Both places are taken, so this record is dropped, yet the caller still gets its code back as
  // -5.
  EXPECT_EQ(-5, ysm_err_push(s.get(), "f", 3, "g", 5, "three"));
  EXPECT_EQ(2, ysm_err_count(s.get()));
  EXPECT_STREQ("two", ysm_err_top(s.get())->Message);
  EXPECT_STREQ("two", ysm_err_pop(s.get())->Message);
  EXPECT_STREQ("one", ysm_err_pop(s.get())->Message);
  EXPECT_EQ(nullptr, ysm_err_pop(s.get()));
  EXPECT_EQ(nullptr, ysm_err_top(s.get()));
}

TEST(ErrStack, MessagesAreFormattedAndCutNullTextsBecomeEmpty) {
  Stack s(ysm_err_create(4));
  std::string longer(300, 'x');
  // The 300 characters and the digit after them are cut to 255.
  ysm_err_push(s.get(), nullptr, 7, nullptr, 1, "%s%d", longer.c_str(), 5);
  YSMErrRecord* r = ysm_err_top(s.get());
  EXPECT_EQ(std::string(255, 'x'), r->Message);
  EXPECT_STREQ("", r->File);
  EXPECT_STREQ("", r->Func);
  ysm_err_push(s.get(), "f", 1, "g", 2, nullptr);
  EXPECT_STREQ("", ysm_err_top(s.get())->Message);
  ysm_err_push(s.get(), "f", 1, "g", 2, "%s(%d)", "count", 2);
  EXPECT_STREQ("count(2)", ysm_err_top(s.get())->Message);
}

TEST(ErrStack, IterationBothWays) {
  Stack s(ysm_err_create(3));
  for (int i = 1; i <= 3; ++i) ysm_err_push(s.get(), "f", i, "g", i, "%d", i);
  std::string newest, oldest;
  // Both directions move the stack's single Cursor, so one walk cannot run inside another.
  for (YSMErrRecord* r = ysm_err_first(s.get()); r; r = ysm_err_next(s.get())) newest += r->Message;
  EXPECT_EQ(ysm_err_end(s.get()), s->Cursor);
  for (YSMErrRecord* r = ysm_err_rfirst(s.get()); r; r = ysm_err_rnext(s.get())) oldest += r->Message;
  EXPECT_EQ(ysm_err_rend(s.get()), s->Cursor);
  EXPECT_EQ("321", newest);
  EXPECT_EQ("123", oldest);
  ysm_err_clear(s.get());
  EXPECT_EQ(0, ysm_err_count(s.get()));
  EXPECT_EQ(nullptr, ysm_err_first(s.get()));
}

TEST(ErrStack, PrintAlignsFilesAndFunctionsNewestFirst) {
  Stack s(ysm_err_create(4));
  ysm_err_push(s.get(), "a", 12, "vc{6,7}func", 3, "msg");
  ysm_err_push(s.get(), "ysm_index", 345, "vc{6,7}func", 1, "top");
  // Printing must not disturb a caller's walk: Cursor is put at 1 here and has to be 1 again
  // afterwards.
  s->Cursor = 1;
  StdoutCapture out;
  ysm_err_print(s.get());
  // The longest file name, 9 characters, sets the width, so "a" gets eight spaces in front; line
  // numbers are padded on the right.
  EXPECT_EQ("ysm_index:345  vc{6,7}func -> (1) (top)\n"
            "        a:12   vc{6,7}func -> (3) (msg)\n",
            out.text());
  EXPECT_EQ(1, s->Cursor);
}

TEST(ErrStack, RprintOldestFirstOnTwoLines) {
  Stack s(ysm_err_create(4));
  ysm_err_push(s.get(), "a", 12, "f", 3, "msg");
  ysm_err_push(s.get(), "bb", 7, "fn", 1, "top");
  StdoutCapture out;
  ysm_err_rprint(s.get());
  EXPECT_EQ("3 (msg)\n a:12    f\n"
            "1 (top)\nbb:7    fn\n",
            out.text());
}

// The default stack holds 20 records; the registry's texts are GBK bytes.
TEST(ErrStack, DefaultStackHoldsTwentyGbkRecords) {
  // The default stack outlives a single test, so it is emptied before use and again at the end.
  ysm_err_clear(nullptr);
  EXPECT_EQ(-1, yoffset_array_size(4, -1));
  EXPECT_STREQ("\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3: \xC8\xDD\xC1\xBF\xCE\xAA\xB8\xBA\xCA\xFD", TopMessage().c_str());
  EXPECT_STREQ("vc{6,7}func", ysm_err_top(nullptr)->Func);
  // The failed size call has left one record, so 19 of these 30 still fit.
  for (int i = 0; i < 30; ++i) ysm_err_push(nullptr, "t", i, "f", 9, "n");
  EXPECT_EQ(20, ysm_err_count(nullptr));
  ysm_err_clear(nullptr);
}

}  // namespace
