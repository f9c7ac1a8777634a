// The project's additions to TinyXML's document tree: copies inserted beside a
// node, parsing from memory, fragments parsed into an element, and markup kept as
// raw text (nested brackets, printing to a file).
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "../support/temp_file.h"
#include "tinyxml.h"

namespace {

// Sets an empty indent and line break, so an expected tree can be written on one line, such as
// <r><a /></r>.
std::string Printed(const TiXmlNode& node)
{
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    node.Accept(&printer);
    return printer.CStr();
}

// Goes through SaveFile, so indents and line ends show, unlike in Printed. Right after the save
// ftell stands at the end and gives the size; a failed ftell gives -1 and is taken as an empty
// text.
std::string FilePrinted(const TiXmlDocument& document)
{
    FILE* file = lw_tmpfile();
    if (!file) return "<no temporary file>";
    document.SaveFile(file);
    long size = ftell(file);
    std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
    rewind(file);
    size_t got = fread(&text[0], 1, text.size(), file);
    text.resize(got);
    fclose(file);
    return text;
}

std::vector<std::string> Forward(const TiXmlNode* parent)
{
    std::vector<std::string> names;
    for (const TiXmlNode* n = parent->FirstChild(); n; n = n->NextSibling()) names.push_back(n->Value());
    return names;
}
// Walks from the last child over PreviousSibling but puts each name in front, so the result is in
// document order too. A difference from Forward means that one direction of the links is broken.
std::vector<std::string> Backward(const TiXmlNode* parent)
{
    std::vector<std::string> names;
    for (const TiXmlNode* n = parent->LastChild(); n; n = n->PreviousSibling()) names.insert(names.begin(), n->Value());
    return names;
}

TEST(TreeAdditions, CloneInsertedBeforeAndAfterIsLinkedBothWays)
{
    TiXmlDocument doc;
    ASSERT_TRUE(doc.ParseFromMemory("<r><a/><b/><c/></r>"));
    TiXmlElement* root = doc.RootElement();
    TiXmlElement x("x");
    TiXmlNode* copy = root->FirstChildElement("b")->InsertCloneBefore(x);
    ASSERT_NE(nullptr, copy);
    // x lives on the stack, so the tree has to hold a copy; linked directly, x would be deleted by
    // the document.
    EXPECT_NE(&x, copy);
    EXPECT_EQ(root, copy->Parent());
    std::vector<std::string> expected{"a", "x", "b", "c"};
    EXPECT_EQ(expected, Forward(root));
    EXPECT_EQ(expected, Backward(root));

    // at the ends the parent's first and last child move
    root->FirstChild()->InsertCloneBefore(TiXmlElement("first"));
    root->LastChild()->InsertCloneAfter(TiXmlElement("last"));
    root->FirstChildElement("a")->InsertCloneAfter(TiXmlElement("y"));
    // Starting from a, x, b, c: first goes in front, last goes behind, and y goes directly after
    // a, which puts it before x.
    expected = {"first", "a", "y", "x", "b", "c", "last"};
    EXPECT_EQ(expected, Forward(root));
    EXPECT_EQ(expected, Backward(root));
    EXPECT_EQ("<r><first /><a /><y /><x /><b /><c /><last /></r>", Printed(doc));

    // a node without a parent has no siblings to join
    TiXmlElement lone("lone");
    EXPECT_EQ(nullptr, lone.InsertCloneBefore(x));
    EXPECT_EQ(nullptr, lone.InsertCloneAfter(x));
}

TEST(TreeAdditions, DocumentCannotBeInsertedAsSibling)
{
    TiXmlDocument doc;
    ASSERT_TRUE(doc.ParseFromMemory("<r><a/></r>"));
    TiXmlDocument other;
    ASSERT_TRUE(other.ParseFromMemory("<o/>"));
    TiXmlNode* a = doc.RootElement()->FirstChild();
    EXPECT_EQ(nullptr, a->InsertCloneBefore(other));
    EXPECT_TRUE(doc.Error());
    EXPECT_EQ(TiXmlBase::TIXML_ERROR_DOCUMENT_TOP_ONLY, doc.ErrorId());
    EXPECT_STREQ("Error when TiXmlDocument added to document, because TiXmlDocument can only be at the root.",
                 doc.ErrorDesc());
    // Cleared so that the next check shows InsertCloneAfter setting the error by itself.
    doc.ClearError();
    EXPECT_EQ(nullptr, a->InsertCloneAfter(other));
    EXPECT_EQ(TiXmlBase::TIXML_ERROR_DOCUMENT_TOP_ONLY, doc.ErrorId());
    EXPECT_EQ("<r><a /></r>", Printed(doc));
}

// Each text is parsed into a document that already holds old, so the loop checks the line ends and
// the replacement of earlier content together.
TEST(TreeAdditions, ParseFromMemoryNormalisesLineEndsAndReplacesContent)
{
    const char* ends[] = {"\n", "\r\n", "\r"};
    for (const char* end : ends) {
        // CDATA keeps its line breaks as they were read
        std::string text = std::string("<r>") + end + "<t><![CDATA[one" + end + "two" + end + end + "]]></t>" + end +
                           "</r>" + end;
        TiXmlDocument doc;
        ASSERT_TRUE(doc.ParseFromMemory("<old/>"));
        ASSERT_TRUE(doc.ParseFromMemory(text.c_str()));
        // With "\r\n" the CDATA is read as one\r\ntwo\r\n\r\n and must come out as one\ntwo\n\n.
        // The line ends between the tags leave no text nodes.
        EXPECT_EQ("<r><t><![CDATA[one\ntwo\n\n]]></t></r>", Printed(doc));
        EXPECT_EQ(nullptr, doc.FirstChildElement("old"));
    }
    TiXmlDocument doc;
    // One document takes all four failures in a row; the good parse after them must also clear the
    // error they left.
    EXPECT_FALSE(doc.ParseFromMemory("<r><a></r>"));
    EXPECT_FALSE(doc.ParseFromMemory("<r>"));
    EXPECT_FALSE(doc.ParseFromMemory(""));
    EXPECT_FALSE(doc.ParseFromMemory(nullptr));
    EXPECT_TRUE(doc.ParseFromMemory("<r/>"));
    EXPECT_FALSE(doc.Error());
}

TEST(TreeAdditions, FragmentsGoAtTheEndOrBeforeTheFirstChild)
{
    struct Case {
        const char* start;
        const char* fragment;
        // True appends in reading order. False puts each node in front of the one before it, so a,
        // b ahead of old ends up as b, a, old.
        bool atEnd;
        // The expected return value. False does not mean an unchanged tree: the last case fails at
        // the unclosed b, yet a, b and c stay.
        bool ok;
        const char* expected;
    } cases[] = {
        {"<e><old/></e>", "<a/><b/>", true, true, "<e><old /><a /><b /></e>"},
        {"<e><old/></e>", "<a/><b/>", false, true, "<e><b /><a /><old /></e>"},
        // only text: nothing to go in front of, so the end
        {"<e>text</e>", "<a/>", false, true, "<e>text<a /></e>"},
        {"<e/>", " \n\t ", true, true, "<e />"},
        {"<e/>", "<a x='1'>in</a> <!--c--> <!DOCTYPE q>", true, true, "<e><a x=\"1\">in</a><!--c--><!DOCTYPE q></e>"},
        // not markup: nothing is added
        {"<e/>", "plain text", true, false, "<e />"},
        // nodes before the failing one stay, the failing one as far as it went
        {"<e/>", "<a/><b><c/>", true, false, "<e><a /><b><c /></b></e>"},
    };
    for (const Case& c : cases) {
        TiXmlDocument doc;
        ASSERT_TRUE(doc.ParseFromMemory(c.start));
        EXPECT_EQ(c.ok, doc.RootElement()->ParseFragment(c.fragment, c.atEnd)) << c.fragment;
        EXPECT_EQ(c.expected, Printed(doc)) << c.fragment;
        // the links hold both ways
        EXPECT_EQ(Forward(doc.RootElement()), Backward(doc.RootElement())) << c.fragment;
    }
    // A null fragment counts as nothing to add and succeeds, while ParseFromMemory refuses null.
    TiXmlElement e("e");
    EXPECT_TRUE(e.ParseFragment(nullptr, true));
    EXPECT_EQ(nullptr, e.FirstChild());
}

TEST(TreeAdditions, RawMarkupKeepsNestedBracketsAndPrintsAsItReads)
{
    const char* text =
        "<!DOCTYPE note [<!ENTITY w \"world\"><!ELEMENT note (#PCDATA)>]>\n"
        "<note a=\"1\"/>\n";
    TiXmlDocument doc;
    ASSERT_TRUE(doc.ParseFromMemory(text));
    const TiXmlNode* raw = doc.FirstChild();
    ASSERT_NE(nullptr, raw);
    ASSERT_NE(nullptr, raw->ToUnknown());
    // The value leaves out the outer brackets and keeps the inner ones. The node has to end at the
    // bracket that balances its first one; ending at the first closing bracket would cut it after
    // "world".
    EXPECT_STREQ("!DOCTYPE note [<!ENTITY w \"world\"><!ELEMENT note (#PCDATA)>]", raw->Value());
    ASSERT_NE(nullptr, raw->NextSibling());
    EXPECT_STREQ("note", raw->NextSibling()->Value());

    // the file form keeps the brackets, so the saved file reads back the same
    std::string saved = FilePrinted(doc);
    // The saved text differs from the input by the blank before the closing slash of note, so the
    // check below compares the two trees as printed, not the texts.
    EXPECT_EQ(std::string("<!DOCTYPE note [<!ENTITY w \"world\"><!ELEMENT note (#PCDATA)>]>\n<note a=\"1\" />\n"), saved);
    TiXmlDocument again;
    ASSERT_TRUE(again.ParseFromMemory(saved.c_str()));
    EXPECT_EQ(Printed(doc), Printed(again));

    // markup that ends with the text is taken as it stands
    TiXmlDocument cut;
    // The closing bracket here balances the one before x, so the outer markup is still open when
    // the text ends.
    EXPECT_TRUE(cut.ParseFromMemory("<r/><!foo <x>"));
    ASSERT_NE(nullptr, cut.LastChild()->ToUnknown());
    EXPECT_STREQ("!foo <x>", cut.LastChild()->Value());
}

TEST(TreeAdditions, RawMarkupParseRefusesTextThatIsNotMarkup)
{
    TiXmlDocument doc;
    TiXmlUnknown* raw = new TiXmlUnknown;
    // Linked before parsing, because the node reports its error through the document it belongs
    // to. The document owns raw from here on and deletes it.
    doc.LinkEndChild(raw);
    EXPECT_EQ(nullptr, raw->Parse("  no bracket", nullptr, TIXML_ENCODING_UNKNOWN));
    EXPECT_EQ(TiXmlBase::TIXML_ERROR_PARSING_UNKNOWN, doc.ErrorId());
    EXPECT_STREQ("Error parsing Unknown.", doc.ErrorDesc());
    // Blanks in front are skipped, and the returned pointer stands right behind the balancing
    // bracket, so the blank before tail is left for the caller.
    const char* rest = raw->Parse("  <!x <y>> tail", nullptr, TIXML_ENCODING_UNKNOWN);
    ASSERT_NE(nullptr, rest);
    EXPECT_STREQ(" tail", rest);
    EXPECT_STREQ("!x <y>", raw->Value());
}

// Nodes passed to LinkEndChild belong to the tree, which is why nothing created here is deleted by
// the test.
TEST(TreeAdditions, RawMarkupFilePrintIndentsItsChildren)
{
    TiXmlDocument doc;
    TiXmlElement* root = new TiXmlElement("r");
    doc.LinkEndChild(root);
    TiXmlUnknown* one = new TiXmlUnknown;
    one->SetValue("!one");
    one->LinkEndChild(new TiXmlText("t"));
    root->LinkEndChild(one);
    TiXmlUnknown* two = new TiXmlUnknown;
    two->SetValue("!two");
    two->LinkEndChild(new TiXmlElement("c"));
    two->LinkEndChild(new TiXmlText("u"));
    root->LinkEndChild(two);
    // A lone text child stays on the line of its markup. When the first child is an element, the
    // children start on a new line one level deeper, and a line with just the markup's own four
    // blanks follows, as there is no closing tag.
    EXPECT_EQ(std::string("<r>\n"
                          "    <!one>t\n"
                          "    <!two>\n"
                          "        <c />u\n"
                          "    \n"
                          "</r>\n"),
              FilePrinted(doc));
}

}  // namespace
