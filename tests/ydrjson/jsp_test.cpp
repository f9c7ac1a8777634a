// The JSON push parser: token streams, a table of valid and invalid
// documents with and without comments, every prefix of a valid document,
// error codes, escapes, numbers, depth and buffer bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ydr/json/jsp.h"

namespace {

// Holds the outcome of one run so that two ways of feeding the same text can be compared field by
// field. finished stays 0 when a character was refused, because jsp_finish is then not called.
struct Parsed {
  std::string tokens;  // "{ k:a i:1 }" ...
  int fed_ok = 1;      // every character accepted
  int finished = 0;
  int error = 0;
  // Zero-based index of the refused character; it stays npos when the whole text was accepted.
  size_t failed_at = std::string::npos;
};

// Turns the token callbacks into one readable line, such as "[ i:1 ]". The context is the string
// to append to, and returning 1 tells the parser to go on; a callback that returns 0 refuses the
// token.
int collect(void* ctx, int type, const JSPValue* v) {
  std::string& t = *static_cast<std::string*>(ctx);
  // Indexed directly by the token type with no range check, so the order here has to follow the
  // parser's token numbers, and a new token type needs its own entry.
  static const char* names[] = {"", "[", "]", "{", "}", "i:", "f:", "null", "true", "false", "s:", "k:"};
  if (!t.empty()) t += ' ';
  t += names[type];
  if (v) t.append(v->text, v->length);
  return 1;
}

// split: feed character by character with jsp_feed (kPerChar), or the
// text in two jsp_feed_text calls, the first with `split` characters
constexpr size_t kPerChar = std::string::npos;

// Runs one document through a parser's whole life: configure, create, feed, finish, destroy. The
// callback writes into r.tokens, so r must outlive the parser, which is destroyed before r is
// returned. A split other than kPerChar must not exceed doc.size(), since the second piece's
// length is doc.size() - split.
Parsed parse(const std::string& doc, bool comments = false, int depth = 127, bool manual_floats = true,
             size_t split = kPerChar) {
  Parsed r;
  JSPConfig c;
  jsp_config_defaults(&c);
  c.callback = collect;
  c.callback_ctx = &r.tokens;
  c.allow_comments = comments;
  c.depth = depth;
  c.handle_floats_manually = manual_floats;
  JSPParser* p = jsp_create(&c);
  EXPECT_NE(nullptr, p);
  if (split == kPerChar) {
    for (size_t i = 0; i < doc.size(); ++i) {
      // The cast keeps bytes above 127 positive; with a signed char, 0xC4 would otherwise arrive
      // as a negative number.
      if (!jsp_feed(p, static_cast<unsigned char>(doc[i]))) {
        r.fed_ok = 0;
        r.failed_at = i;
        break;
      }
    }
  } else {
    size_t got = jsp_feed_text(p, doc.data(), split);
    // The second piece is fed only if the first was taken whole, so the sum is the index of the
    // refused character in the full text. With "[01]" split at 1, the calls take 1 and 1, giving
    // 2, the index that feeding by character reports.
    if (got == split) got += jsp_feed_text(p, doc.data() + split, doc.size() - split);
    if (got != doc.size()) {
      r.fed_ok = 0;
      r.failed_at = got;
    }
  }
  // Read before jsp_finish so that the error of a refused character is the one kept; a failing
  // finish replaces it below.
  r.error = jsp_last_error(p);
  if (r.fed_ok) {
    r.finished = jsp_finish(p);
    if (!r.finished) r.error = jsp_last_error(p);
  }
  jsp_destroy(p);
  return r;
}

// Both conditions count: "[1" has each character accepted and still fails, because only jsp_finish
// notices the missing bracket.
bool valid(const std::string& doc, bool comments = false) {
  Parsed r = parse(doc, comments);
  return r.fed_ok && r.finished;
}

TEST(Jsp, TokenStreams) {
  struct Case {
    const char* doc;
    const char* tokens;
  } cases[] = {
      {"[1,2]", "[ i:1 i:2 ]"},
      {"{\"a\":true}", "{ k:a true }"},
      {"{}", "{ }"},
      {"[\"a\",\"b\"]", "[ s:a s:b ]"},
      {"{\"a\":\"x\",\"b\":1}", "{ k:a s:x k:b i:1 }"},
      {"[1,[]]", "[ i:1 [ ] ]"},
      {"[1 ,{\"k\":[null,false]} ]", "[ i:1  { k:k [ null false ] } ]"},
      {" [ -0.5e-3 , 1E+2 ] ", "[ f:-0.5e-3  f:1E+2  ]"},
      {"{\"\":\"\"}", "{ k: s: }"},
  };
  // A number's text keeps the blank that ended it, while a comma or bracket is left out. So "[1
  // ,{" yields "i:1", its blank and the separator, which is why some expected streams have two
  // spaces in a row.
  for (const Case& c : cases) {
    Parsed r = parse(c.doc);
    EXPECT_TRUE(r.fed_ok && r.finished) << c.doc;
    EXPECT_EQ(c.tokens, r.tokens) << c.doc;
  }
}

TEST(Jsp, ValidAndInvalidDocuments) {
  struct Case {
    const char* doc;
    bool plain, with_comments;  // accepted without and with comments
  } cases[] = {
      // RFC 8259 documents
      {"{}", true, true},
      {"[]", true, true},
      {"{\"a\":[1,2,{\"b\":null}],\"c\":\"\\u00e9\"}", true, true},
      {"[-0]", true, true},
      {"[1E+2,1e-2,-12.5E3]", true, true},
      {"[\"\\/\\b\\f\\n\\r\\t\\\\\\\"\"]", true, true},
      {"\t[ 1 ,\r\n 2 ]\n", true, true},
      {"[\"\xC4\xE3\xBA\xC3\"]", true, true},  // bytes above 127 pass unchecked
      // departures kept on purpose: a number may end in its point; an
      // exponent after a leading zero, top-level scalars and empty documents are refused
      {"[1.]", true, true},
      {"[1.e5]", true, true},
      {"[0e5]", false, false},
      {"[-0E+1]", false, false},
      {"1", false, false},
      {"\"a\"", false, false},
      {"", false, false},
      {"  ", false, false},
      // malformed
      {"[01]", false, false}, {"[.5]", false, false},   {"[-]", false, false},     {"[1e]", false, false},
      {"[1e+]", false, false}, {"[+1]", false, false},  {"[1,]", false, false},    {"{\"a\":1,}", false, false},
      {"{\"a\"}", false, false}, {"{1:2}", false, false}, {"[tru]", false, false}, {"[True]", false, false},
      {"[\"a\\x\"]", false, false}, {"[\"\\ude00\"]", false, false}, {"[\"\\ud83d\"]", false, false},
      {"[\"\\u12g4\"]", false, false}, {"[\"a\tb\"]", false, false}, {"[1]]", false, false},
      {"[[1]", false, false}, {"{}{}", false, false}, {"[1 2]", false, false}, {"[nul]", false, false},
      {"{\"a\":1 \"b\":2}", false, false}, {"[\"a\"\"b\"]", false, false}, {"[\x01]", false, false},
      // comments: between tokens only, and only when allowed
      {"/* lead */[1]", false, true},
      {"[1/**/,2 /* x * / */]", false, true},
      {"{\"a\"/**/:/**/1/***/}", false, true},
      {"[1]/* tail */", false, true},
      {"[tru/**/e]", false, false},
      {"[1/ 2]", false, false},
      {"[1]/* open", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.plain, valid(c.doc, false)) << "without comments: " << c.doc;
    EXPECT_EQ(c.with_comments, valid(c.doc, true)) << "with comments: " << c.doc;
  }
}

TEST(Jsp, EveryPrefixOfADocumentIsIncomplete) {
  const std::string doc = "{\"a\":[1,-2.5e+3,true,false,null,\"x\\u00e9\\ud83d\\ude00\"],\"b\":{\"c\":{}},\"d\":[[]]}";
  ASSERT_TRUE(valid(doc, true));
  for (size_t n = 0; n < doc.size(); ++n) {
    Parsed r = parse(doc.substr(0, n), true);
    EXPECT_TRUE(r.fed_ok) << n;
    EXPECT_FALSE(r.finished) << n;
    // Even a cut in the middle of a token is reported as unbalanced, since no character was wrong
    // and the error comes from jsp_finish alone.
    EXPECT_EQ(JSP_ERROR_UNBALANCED, r.error) << n;
  }
}

TEST(Jsp, ErrorCodes) {
  struct Case {
    const char* doc;
    int error;
    size_t at;
  } cases[] = {
      {"]", JSP_ERROR_UNBALANCED, 0},
      {"x", JSP_ERROR_INVALID_CHAR, 0},
      {"[\"\\x\"]", JSP_ERROR_INVALID_ESCAPE, 3},
      {"[\"\\ude00\"]", JSP_ERROR_INVALID_UNICODE, 7},
      {"[\"\\ud83d\\u0041\"]", JSP_ERROR_INVALID_UNICODE, 13},
      {"[01]", JSP_ERROR_INVALID_NUMBER, 2},
      {"[0e5]", JSP_ERROR_INVALID_NUMBER, 2},
      {"[tx]", JSP_ERROR_INVALID_KEYWORD, 2},
      {"{\"a\" 1}", JSP_ERROR_EXPECTED_COLON, 5},
      {"{,}", JSP_ERROR_EXPECTED_KEY, 1},
      {"[\"a\tb\"]", JSP_ERROR_INVALID_CHAR, 3},
      {"[/]", JSP_ERROR_NONE, 1},  // a comment where none are allowed: refused, no code
      {"[1}", JSP_ERROR_UNBALANCED, 2},
  };
  for (const Case& c : cases) {
    Parsed r = parse(c.doc);
    EXPECT_FALSE(r.fed_ok) << c.doc;
    EXPECT_EQ(c.at, r.failed_at) << c.doc;
    EXPECT_EQ(c.error, r.error) << c.doc;
  }
  // Here the feed succeeds, so this is the one check in the test whose code comes from jsp_finish.
  EXPECT_EQ(JSP_ERROR_UNBALANCED, parse("[1").error);
}

TEST(Jsp, NumbersAsTextAndTheDecimalPoint) {
  // With floats handled manually the text is passed on as written, and the point alone makes "1."
  // a float instead of an integer.
  EXPECT_EQ("[ f:1.5e3 ]", parse("[1.5e3]", false, 127, true).tokens);
  // the locale's point (the C locale's "." here) replaces it otherwise
  EXPECT_EQ("[ f:1.5e3 ]", parse("[1.5e3]", false, 127, false).tokens);
  EXPECT_EQ("[ f:1.  ]", parse("[1. ]").tokens);
  EXPECT_EQ("[ i:1  ]", parse("[1 ]").tokens);
}

TEST(Jsp, EscapesBecomeBytes) {
  Parsed r = parse("[\"\\u00e9|\\ud83d\\ude00|\\u4e2d|\\u0041\\n\\/\"]");
  ASSERT_TRUE(r.finished);
  EXPECT_EQ("[ s:\xC3\xA9|\xF0\x9F\x98\x80|\xE4\xB8\xAD|A\n/ ]", r.tokens);
  r = parse("[\"\xE9\"]");
  EXPECT_EQ("[ s:\xE9 ]", r.tokens);
}

TEST(Jsp, DepthBounds) {
  std::string deep20(20, '['), deep21(21, '[');
  Parsed r = parse(deep20 + std::string(20, ']'), false, 20);
  EXPECT_TRUE(r.finished);
  r = parse(deep21, false, 20);
  EXPECT_FALSE(r.fed_ok);
  // Indexes 0 to 19 open the twenty permitted levels, so the bracket at index 20 is the first one
  // over the bound.
  EXPECT_EQ(20u, r.failed_at);
  EXPECT_EQ(JSP_ERROR_NESTING_DEPTH, r.error);
  // depth 0 is one collection
  EXPECT_TRUE(parse("[1]", false, 0).finished);
  EXPECT_EQ(JSP_ERROR_NESTING_DEPTH, parse("[[", false, 0).error);
  // unlimited: the stack grows
  EXPECT_TRUE(parse(std::string(10000, '[') + std::string(10000, ']'), false, -1).finished);
  // A bound above the helper's default of 127 must be reachable in full: 300 levels under a limit
  // of 300.
  EXPECT_TRUE(parse(std::string(300, '[') + std::string(300, ']'), false, 300).finished);
}

TEST(Jsp, ParseBufferGrowsWithinItsBound) {
  std::string big(5000, 'x');
  // Uses the default buffer bound, under which a 5000-character string has to arrive complete in a
  // single token.
  Parsed r = parse("[\"" + big + "\"]");
  ASSERT_TRUE(r.finished);
  EXPECT_EQ("[ s:" + big + " ]", r.tokens);
  JSPConfig c;
  jsp_config_defaults(&c);
  // The helper has no parameter for this bound, so the parser is set up by hand from here on.
  c.max_buffer = 4000;
  JSPParser* p = jsp_create(&c);
  std::string doc = "[\"" + big;
  size_t i = 0;
  for (; i < doc.size(); ++i)
    if (!jsp_feed(p, doc[i])) break;
  // The bracket and the quote are not held in the buffer: 2 characters plus 4000 of text are
  // accepted, so the loop stops at index 4002.
  EXPECT_EQ(4002u, i);  // the 4001st character of the text is refused
  EXPECT_EQ(JSP_ERROR_OUT_OF_MEMORY, jsp_last_error(p));
  jsp_destroy(p);
}

// A text fed at once, or in two pieces split anywhere, gives what feeding
// its characters one by one gives: the tokens, the refused character and
// its error, the end.
TEST(Jsp, TextFeedsAsItsCharacters) {
  const std::string docs[] = {
      "{\"a\":[1,-2.5e+3,true,false,null,\"x\\u00e9\\ud83d\\ude00\"],\"b\":{\"c\":{}},\"d\":[[]]}",
      " [ 1 , 2.50 ,true , null,\t\"a b\" ]\r\n",
      "[\"\xE9\xFF\x7F \\\"q\\\\\", 1.e5, 0.0e-0, -0, 1E+2]",
      "[1/**/,2 /* x * / */]",
      "{\"k\" : \"v\" /* c */ , \"n\":0.5/**/}",
      "[\"a\tb\"]",
      "[\"ab\x01\"]",
      "[12345678901234567890e]",
      "[123x]",
      "[\"abc\\x\"]",
      "[0e5]",
      "[01]",
      "{\"a\" 1}",
      "[1}",
      "]",
      "[\"\\ud83d\\u0041\"]",
      "[\"" + std::string(5000, 'x') + "\", \"" + std::string(300, 'y') + "\"]",
      "[" + std::string(4000, '7') + "]",
  };
  for (const std::string& doc : docs) {
    for (bool comments : {false, true}) {
      // The reference run feeds by character; each split run below is measured against it with the
      // same settings.
      Parsed want = parse(doc, comments, 127, false);
      // Short documents are split at every position. The two long ones, of several thousand
      // characters, are split at every 97th to keep the number of full parses small.
      size_t step = doc.size() > 100 ? 97 : 1;
      // Both ends are included, so an empty first piece and an empty second piece must also change
      // nothing.
      for (size_t split = 0; split <= doc.size(); split += step) {
        Parsed got = parse(doc, comments, 127, false, split);
        ASSERT_EQ(want.tokens, got.tokens) << doc << " split " << split;
        ASSERT_EQ(want.fed_ok, got.fed_ok) << doc << " split " << split;
        ASSERT_EQ(want.failed_at, got.failed_at) << doc << " split " << split;
        ASSERT_EQ(want.error, got.error) << doc << " split " << split;
        ASSERT_EQ(want.finished, got.finished) << doc << " split " << split;
      }
    }
  }
}

TEST(Jsp, TextStopsWhereACharacterIsRefused) {
  JSPConfig c;
  jsp_config_defaults(&c);
  c.max_buffer = 4000;
  JSPParser* p = jsp_create(&c);
  std::string doc = "[\"" + std::string(5000, 'x');
  EXPECT_EQ(4002u, jsp_feed_text(p, doc.data(), doc.size()));  // as jsp_feed, the 4001st character
  EXPECT_EQ(JSP_ERROR_OUT_OF_MEMORY, jsp_last_error(p));
  jsp_destroy(p);
  // a callback's refusal stops the text at the character that sent the token
  jsp_config_defaults(&c);
  c.callback = [](void*, int type, const JSPValue*) { return type == JSP_TOKEN_INTEGER ? 0 : 1; };
  p = jsp_create(&c);
  // The number ends only when the comma arrives, so its token is sent, and refused, at index 2.
  // The digit itself counts as accepted.
  EXPECT_EQ(2u, jsp_feed_text(p, "[1,2]", 5));
  jsp_destroy(p);
}

TEST(Jsp, ResetBlankAndCallbackRefusal) {
  JSPConfig c;
  jsp_config_defaults(&c);
  c.callback = [](void*, int type, const JSPValue*) { return type == JSP_TOKEN_INTEGER ? 0 : 1; };
  JSPParser* p = jsp_create(&c);
  EXPECT_TRUE(jsp_feed(p, '['));
  EXPECT_TRUE(jsp_feed(p, '1'));
  // The bracket ends the number and sends the integer token, which the callback refuses; the digit
  // before it was accepted because the number could still go on.
  EXPECT_FALSE(jsp_feed(p, ']'));
  // After a refusal the same parser can be used again: the reset drops the open array and the
  // pending number, and the callback stays in place, accepting the string document that follows.
  EXPECT_TRUE(jsp_reset(p));
  for (char ch : std::string("[\"a\"]")) EXPECT_TRUE(jsp_feed(p, ch));
  EXPECT_TRUE(jsp_finish(p));
  jsp_destroy(p);
  EXPECT_TRUE(jsp_is_blank(""));
  EXPECT_TRUE(jsp_is_blank(" \t\r\n"));
  EXPECT_FALSE(jsp_is_blank(" x"));
  // Null is not taken as blank, unlike the empty string.
  EXPECT_FALSE(jsp_is_blank(nullptr));
}

}  // namespace
