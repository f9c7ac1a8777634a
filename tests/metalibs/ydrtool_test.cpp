// ydrtool as a user runs it: building images from description files, dumping
// them, and its exit status and leftovers when something is wrong.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "../support/ydr_files.h"
#include "../support/file_bytes.h"
#include "ydr/ydr.h"

namespace {

// Drives the tool as a child process through the shell and judges it by its exit status, its
// captured text and the image it leaves behind. The fixture writes two small descriptions into the
// current folder before each test and removes what the tests made afterwards. A built image is
// then loaded back through the library or dumped by a second run. File names are fixed and shared
// by all the tests, so two of them must not run at once in one folder.
bool exists(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

// runs ydrtool from the test's folder; its output goes to files
int ydrtool(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
    // The redirections truncate both files, so the text read back below belongs to this run alone.
    std::string cmd = "ydrtool.exe " + args + " > ydrtool_test.out 2> ydrtool_test.err";
    // On Windows system() returns the command's own exit code, which lets callers compare with 1
    // and 2 directly; a POSIX wait status would have to be unpacked first.
    int rc = system(cmd.c_str());
    if (out) *out = lwtest::ReadFileText("ydrtool_test.out");
    if (err) *err = lwtest::ReadFileText("ydrtool_test.err");
    return rc;
}

const char kBase[] =
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
    "<metalib tagsetversion=\"1\" name=\"tooltest\" version=\"3\">\n"
    "  <macro name=\"POINT_MAX\" value=\"4\"/>\n"
    "  <struct name=\"Point\" version=\"1\">\n"
    "    <entry name=\"x\" type=\"int32\"/>\n"
    "    <entry name=\"y\" type=\"int16\" count=\"POINT_MAX\"/>\n"
    "  </struct>\n"
    "</metalib>\n";

// includes the file above, so it must be built second whatever the order given
const char kShape[] =
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
    "<metalib tagsetversion=\"1\" name=\"tooltest\" version=\"3\">\n"
    "  <include file=\"tool_base.xml\"/>\n"
    "  <struct name=\"Shape\" version=\"3\">\n"
    "    <entry name=\"n\" type=\"uint8\"/>\n"
    "    <entry name=\"pts\" type=\"Point\" count=\"8\" refer=\"n\"/>\n"
    "  </struct>\n"
    "</metalib>\n";

class YdrTool : public ::testing::Test {
protected:
    void SetUp() override {
        write_file("tool_base.xml", kBase);
        write_file("tool_shape.xml", kShape);
        // Clears an image left by an aborted run; otherwise the checks that a failed build leaves
        // none could fail on an old file.
        remove("tool_out.ydr");
    }
    void TearDown() override {
        // Lists files that only some tests create; remove() just fails for an absent one and the
        // result is ignored.
        for (const char* f : {"tool_base.xml", "tool_shape.xml", "tool_bad.xml", "tool_bad.ydr", "tool_out.ydr",
                              "ydrtool_test.out", "ydrtool_test.err"})
            remove(f);
    }
};

TEST_F(YdrTool, BuildsOneImageFromFilesThatIncludeEachOther) {
    ASSERT_EQ(ydrtool("build -o tool_out.ydr tool_shape.xml tool_base.xml"), 0);
    YDRMetalib* lib = nullptr;
    ASSERT_EQ(ydr_load_metalib(&lib, "tool_out.ydr"), 0);
    EXPECT_STREQ(ydr_get_metalib_name(lib), "tooltest");
    EXPECT_EQ(ydr_get_metalib_version(lib), 3);
    YDRMeta* point = ydr_get_meta_by_name(lib, "Point");
    YDRMeta* shape = ydr_get_meta_by_name(lib, "Shape");
    ASSERT_NE(point, nullptr);
    ASSERT_NE(shape, nullptr);
    // x takes 4 bytes and y takes POINT_MAX = 4 times 2, so 4 + 8 = 12.
    EXPECT_EQ(ydr_get_meta_size(point), 12);
    // The eight points follow the one-byte n without padding: 1 + 96 = 97.
    EXPECT_EQ(ydr_get_meta_size(shape), 1 + 8 * 12);
    ydr_free_metalib(&lib);
}

TEST_F(YdrTool, DumpsAnImageAndADescription) {
    ASSERT_EQ(ydrtool("build -o tool_out.ydr tool_base.xml"), 0);
    std::string out;
    ASSERT_EQ(ydrtool("dump tool_out.ydr", &out), 0);
    EXPECT_NE(out.find("Metalib(\"tooltest\")"), std::string::npos) << out;
    EXPECT_NE(out.find("name=\"Point\""), std::string::npos);
    std::string from_xml;
    ASSERT_EQ(ydrtool("dump tool_base.xml", &from_xml), 0);
    EXPECT_EQ(from_xml, out) << "the same metalib, built in memory";
}

TEST_F(YdrTool, FailuresExitNonZeroAndLeaveNoImage) {
    // the struct uses a type that is defined nowhere
    write_file("tool_bad.xml",
               "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
               "<metalib tagsetversion=\"1\" name=\"bad\" version=\"1\">\n"
               "  <struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"Nowhere\"/></struct>\n"
               "</metalib>\n");
    std::string err;
    // Status 1 means the work failed; a malformed command line gives 2.
    EXPECT_EQ(ydrtool("build -o tool_out.ydr tool_bad.xml", nullptr, &err), 1);
    EXPECT_FALSE(exists("tool_out.ydr"));
    EXPECT_NE(err.find("error:"), std::string::npos) << "the builder's message";
    EXPECT_NE(err.find("0x82010420"), std::string::npos) << err;

    EXPECT_EQ(ydrtool("build -o tool_out.ydr missing_file.xml"), 1);
    EXPECT_FALSE(exists("tool_out.ydr"));

    // not an image
    EXPECT_EQ(ydrtool("dump tool_base.xml.none"), 1);
    // Unlike the path above, this file exists, so the refusal has to come from its content.
    write_file("tool_bad.ydr", "plain text, not an image");
    EXPECT_EQ(ydrtool("dump tool_bad.ydr"), 1);
}

TEST_F(YdrTool, UsageErrorsExitWithTwo) {
    // In turn: no command, no output, no input, dump without a file, an unknown command, and a
    // build that is complete apart from "-t x".
    const char* cases[] = {"", "build tool_base.xml", "build -o tool_out.ydr", "dump", "frobnicate x",
                           "build -t x -o tool_out.ydr tool_base.xml"};
    for (const char* args : cases) {
        std::string err;
        EXPECT_EQ(ydrtool(args, nullptr, &err), 2) << args;
        EXPECT_NE(err.find("usage:"), std::string::npos) << args;
    }
    EXPECT_FALSE(exists("tool_out.ydr"));
}

}  // namespace
