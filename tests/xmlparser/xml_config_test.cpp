// The XML configuration component (1121): documents built through the interface
// against their text, the load routes (plain, packed through a double of the host's
// unpacker, missing), the UTF-8 flag, the cursor, named positions, and the
// operations that must refuse rather than lose data.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "xmlparser/xml_config_itf.h"

LW_USE_COMPONENT(CXmlConfig);

namespace {

// ---- a double of the host's unpacking component (64) ---------------------------

struct UnpackerLog {
    bool enabled = false;
    int calls = 0;
    std::string word;            // the parameter block's leading text
    int capacity = 0;            // *outputLength as handed in
    std::string input;
    bool padWithMarkup = false;  // fill the whole output beyond the length it reports
};
// The creator is registered as a plain function, so the tests and the double meet in this one
// static record. SetUp resets it before each test.
UnpackerLog& Unpacker()
{
    static UnpackerLog log;
    return log;
}

// Hands back its input as the unpacked text, so a test file with the packed extension can simply
// hold XML, and records what the caller passed in.
struct FakeUnpacker : TComponent<IDataUnpacker> {
    int GetComponentID() override { return COMPONENT_ID; }
    void Uninitialize() override {}
    int HostSlot8() override { return 0; }
    int HostSlot9() override { return 0; }
    int Unpack(const char* input, int length, const char* parameter, char* output, int* outputLength) override
    {
        UnpackerLog& log = Unpacker();
        ++log.calls;
        // Read as a zero-ended string, so what is kept stops at the first zero byte of the block.
        log.word = parameter;
        // Has to be read before the assignment at the end: on entry the value is the room in
        // output, on return it is the length of the text.
        log.capacity = *outputLength;
        log.input.assign(input, static_cast<size_t>(length));
        // "unpacking" is a copy
        memcpy(output, input, static_cast<size_t>(length));
        // Repeats <j/> from the first byte behind the text. A caller that reads past the reported
        // length meets more markup instead of a harmless zero.
        if (log.padWithMarkup)
            for (int i = length; i < *outputLength; ++i) output[i] = "<j/>"[(i - length) % 4];
        *outputLength = length;
        return 1;
    }
};

// Returning null plays a host without the unpacker. The flag is looked at on each call, so a test
// can switch the unpacker on halfway through.
IComponent* CreateFakeUnpacker()
{
    return Unpacker().enabled ? static_cast<IComponent*>(new FakeUnpacker) : nullptr;
}

// ---- fixture ------------------------------------------------------------------------

class XmlConfig : public ::testing::Test {
protected:
    // Registered once for the whole suite; whether an unpacker is there is decided later, in the
    // creator.
    static void SetUpTestSuite() { RegisterComponentCreator(IDataUnpacker::COMPONENT_ID, &CreateFakeUnpacker); }
    void SetUp() override
    {
        // Drops the calls, text and switches that an earlier test left behind, so the counts in a
        // test start at 0.
        Unpacker() = UnpackerLog();
        x = ComponentCast<IXmlConfig>(CreateComponentById(IXmlConfig::COMPONENT_ID, CALVIO_CREATOR_ID));
        ASSERT_NE(nullptr, x);
    }
    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp has failed, and then x is null.
        if (x) x->Release(0);
    }

    // The buffer starts out zeroed, so the result is an empty string even if the getter writes
    // nothing. 65536 characters is the limit for the documents compared here.
    std::wstring Text()
    {
        std::vector<wchar_t> buffer(65536);
        x->GetDocumentText(buffer.data(), static_cast<int>(buffer.size()));
        return buffer.data();
    }
    // The return value is not looked at and the buffer is not preset, so this relies on the rule
    // checked in GettersNeverLeaveStaleText: a failing GetName leaves an empty string.
    std::wstring Name()
    {
        wchar_t buffer[256];
        x->GetName(buffer, 256);
        return buffer;
    }
    std::wstring ChildName()
    {
        wchar_t buffer[256];
        x->GetChildName(buffer, 256);
        return buffer;
    }
    std::wstring Attribute(const wchar_t* name)
    {
        wchar_t buffer[256];
        return x->GetAttribute(name, buffer, 256) ? buffer : L"<none>";
    }

    // Owned by the fixture. A test that releases it must store a new component here, because the
    // helpers and TearDown go on using this pointer.
    IXmlConfig* x = nullptr;
};

// Keeps the low byte of each character, which is right for plain ASCII text like the documents
// built below, not for wider characters.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

// "é" as UTF-8 bytes, and what those bytes read as in the system code page
const std::string kUtf8E = "\xC3\xA9";
// Converted at run time, because the reading depends on the machine: C3 A9 is two characters in
// code page 1252 but other text elsewhere. The buffer has room for 15 characters and the
// terminator.
std::wstring AnsiReading(const std::string& bytes)
{
    wchar_t out[16] = {0};
    MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, out, 16);
    return out;
}

// ---- documents built through the interface ------------------------------------------

TEST_F(XmlConfig, DocumentsBuiltThroughTheInterfaceReadBackAsText)
{
    // Each case builds on a fresh component and is compared as the whole document text, so a wrong
    // place, a wrong escape or a wrong indent all show.
    struct Case {
        const char* what;
        std::function<void(IXmlConfig*)> build;
        const wchar_t* text;
        // False for a text that is not well-formed and so cannot be loaded again, as with the
        // element whose name is a blank.
        bool readsBack = true;
    } cases[] = {
        {"child elements, text never CDATA through the child form",
         [](IXmlConfig* x) {
             // A null text gives the element no text child. The new element becomes current, which
             // is what lets the child calls below go into r.
             EXPECT_EQ(1, x->AppendElement(L"r", nullptr, 0));
             EXPECT_EQ(1, x->AppendChildElement(L"a", L"t", 0));
             // The flag is accepted but changes nothing here: the expected text is a plain 42, not
             // a CDATA section.
             EXPECT_EQ(1, x->AppendChildElementInt(L"b", 42, XML_ADD_CDATA));
             EXPECT_EQ(1, x->PrependChildElement(L"first", L"", 0));
         },
         L"<r>\n    <first />\n    <a>t</a>\n    <b>42</b>\n</r>\n"},
        {"flags 1 gives CDATA to append, never to prepend",
         [](IXmlConfig* x) {
             EXPECT_EQ(1, x->AppendElement(L"r", L"x<y", XML_ADD_CDATA));
             EXPECT_EQ(1, x->PrependElement(L"p", L"x<y", XML_ADD_CDATA));
             // Goes to the end of the level, behind r, and not next to p, which was added just
             // before.
             EXPECT_EQ(1, x->AppendElementInt(L"n", -7, 0));
         },
         L"<p>x&lt;y</p>\n<r>\n    <![CDATA[x<y]]>\n</r>\n<n>-7</n>\n"},
        {"an empty name is one blank",
         [](IXmlConfig* x) { EXPECT_EQ(1, x->AppendElement(L"", L"v", 0)); },
         L"< >v</ >\n", false},
        {"child adds need a current node, and a child to go before",
         [](IXmlConfig* x) {
             EXPECT_EQ(0, x->AppendChildElement(L"a", L"", 0));
             EXPECT_EQ(1, x->AppendElement(L"r", L"", 0));
             // r is current but still empty. In the first case the same call works because a and b
             // were added before it.
             EXPECT_EQ(0, x->PrependChildElement(L"a", L"", 0));
         },
         L"<r />\n"},
        {"attributes: set keeps the place, add goes last, removal by exact name",
         [](IXmlConfig* x) {
             EXPECT_EQ(1, x->LoadFromMemory("<r a=\"1\" b=\"2\" c=\"3\"/>"));
             // Element names are matched without regard to case, so R finds r.
             EXPECT_EQ(1, x->FindElement(L"R"));
             EXPECT_EQ(1, x->SetAttributeInt(L"a", 9));
             // The value contains a double quote, so the printer puts it in single quotes and
             // still writes the inner quote as an entity.
             EXPECT_EQ(1, x->AddAttribute(L"d", L"q\"s"));
             EXPECT_EQ(0, x->RemoveAttribute(L"  "));
             EXPECT_EQ(1, x->RemoveAttribute(L"b"));
             // Removing a name that does not exist counts as done and changes nothing, while a
             // name of blanks is refused.
             EXPECT_EQ(1, x->RemoveAttribute(L"zz"));
             EXPECT_EQ(0, x->SetAttribute(L"", L"no name"));
             EXPECT_EQ(0, x->AddChildAttribute(L"e", L"no child"));
         },
         L"<r a=\"9\" c=\"3\" d='q&quot;s' />\n"},
        {"child fragments: appended in order, prepended in reverse",
         [](IXmlConfig* x) {
             EXPECT_EQ(1, x->LoadFromMemory("<r><old/></r>"));
             EXPECT_EQ(1, x->FindElement(L"r"));
             EXPECT_EQ(1, x->AppendChildFragment(L"<a/><b/>"));
             // c goes to the front first and then d goes in front of c, which gives d, c, old. The
             // new first child is what the child cursor shows afterwards.
             EXPECT_EQ(1, x->PrependChildFragment(L"<c/><d/>"));
             // cursor: current = the target, child = its first child
             wchar_t name[16];
             x->GetChildName(name, 16);
             EXPECT_STREQ(L"d", name);
         },
         L"<r>\n    <d />\n    <c />\n    <old />\n    <a />\n    <b />\n</r>\n"},
        {"element-level fragments go into the parent; the document parses its own",
         [](IXmlConfig* x) {
             EXPECT_EQ(1, x->LoadFromMemory("<r><a/></r>"));
             // Nothing is current yet, so the document itself takes the fragment and the comment
             // lands behind r.
             EXPECT_EQ(1, x->AppendFragment(L"<!--top-->"));
             // current = the document's first child, r
             EXPECT_EQ(1, x->EnterElement());
             // The cursor is now on the level inside r, so r is the parent that takes this
             // fragment, and b lands behind a.
             EXPECT_EQ(1, x->AppendFragment(L"<b/>"));
             EXPECT_EQ(1, x->PrependFragment(L"<z/>"));
         },
         L"<r>\n    <z />\n    <a />\n    <b />\n</r>\n<!--top-->\n"},
        {"nodes by kind",
         [](IXmlConfig* x) {
             EXPECT_EQ(1, x->AppendElement(L"r", L"", 0));
             // With r current, AppendNode puts text, CDATA, comments and raw markup inside r,
             // while InsertNode further down puts its node beside r, in front of it.
             EXPECT_EQ(1, x->AppendNode(XML_KIND_TEXT, L"t"));
             EXPECT_EQ(1, x->AppendNode(XML_KIND_CDATA, L"c"));
             EXPECT_EQ(1, x->AppendNode(XML_KIND_COMMENT, L"note"));
             EXPECT_EQ(1, x->AppendNode(XML_KIND_RAW, L"!raw"));
             // This kind and 123 report success without adding a node; an unknown kind such as 3
             // is refused with 0.
             EXPECT_EQ(1, x->AppendNode(XML_KIND_NOTHING, L"ignored"));
             EXPECT_EQ(1, x->AppendNode(123, L"ignored"));
             EXPECT_EQ(0, x->AppendNode(3, L"unknown kind"));
             EXPECT_EQ(1, x->InsertNode(XML_KIND_DECLARATION, L"1.0"));
             EXPECT_EQ(1, x->AppendCDataInt(5));
             EXPECT_EQ(1, x->AppendText(L"end"));
             // r is still current, so the comment goes directly before r and the declaration stays
             // the first node of the document.
             EXPECT_EQ(1, x->InsertNode(XML_KIND_COMMENT, L"before r"));
         },
         L"<?xml version=\"1.0\" ?>\n<!--before r-->\n<r>\n    t\n    <![CDATA[c]]>\n    <!--note-->\n"
         L"    <!raw>\n    <![CDATA[5]]>\n    end\n</r>\n"},
        {"append element and insert element by kind",
         [](IXmlConfig* x) {
             EXPECT_EQ(1, x->AppendNode(XML_KIND_ELEMENT, L"a"));
             // For the element kinds AppendNode adds a sibling and not a child, so b stands beside
             // a at the top level.
             EXPECT_EQ(1, x->AppendNode(XML_KIND_ELEMENT_ALT, L"b"));
             EXPECT_EQ(1, x->InsertNode(XML_KIND_ELEMENT, L"c"));
         },
         L"<c />\n<a />\n<b />\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new component, not just a new document, so no cursor or other state passes from one
        // case to the next.
        x->Release(0);
        x = ComponentCast<IXmlConfig>(CreateComponentById(IXmlConfig::COMPONENT_ID, CALVIO_CREATOR_ID));
        ASSERT_NE(nullptr, x);
        c.build(x);
        std::wstring text = Text();
        EXPECT_EQ(std::wstring(c.text), text);
        // round trip: the text loads back to the same text
        if (c.readsBack && !text.empty()) {
            // Indents and line breaks added by the printer must not come back as text nodes, or
            // the second print would differ from the first.
            ASSERT_EQ(1, x->LoadFromMemory(Narrow(text).c_str()));
            EXPECT_EQ(text, Text());
        }
    }
}

// ---- refusals that keep the document whole ---------------------------------------------

TEST_F(XmlConfig, FailedParsesAndUnprintablePlacesAreRefused)
{
    ASSERT_EQ(1, x->LoadFromMemory("<r><a/><!--c--></r>"));
    // Taken before the refused calls, so one comparison shows a change anywhere in the document.
    const std::wstring before = Text();
    ASSERT_EQ(1, x->FindElement(L"r"));
    // b is complete and c is not closed. The element's own ParseFragment would keep the nodes read
    // so far; the component has to take b out again.
    EXPECT_EQ(0, x->AppendChildFragment(L"<b/><c>"));
    EXPECT_EQ(0, x->PrependChildFragment(L"just text"));
    EXPECT_EQ(0, x->AppendFragment(L"<b/><c"));  // into the document
    EXPECT_EQ(before, Text());
    // cursor unchanged by the failures
    EXPECT_EQ(L"r", Name());

    // a comment holds nothing: the printer would drop it
    ASSERT_EQ(32, x->FindNodeOfType(XML_KIND_COMMENT));
    // The comment is the current node now, so the text would have to go inside it.
    EXPECT_EQ(0, x->AppendText(L"lost"));
    // With the cursor empty, an appended node would go into the document itself.
    x->RewindAll();
    // text at the document level would end the document's parse when read back
    EXPECT_EQ(0, x->AppendNode(XML_KIND_TEXT, L"lost"));
    EXPECT_EQ(before, Text());

    // SetDocumentText reports a failed parse and leaves no half document
    EXPECT_EQ(0, x->SetDocumentText(L"<r><unclosed></r>"));
    // Unlike a refused fragment, a failed SetDocumentText also costs the document that was loaded
    // before.
    EXPECT_EQ(0, x->HasDocument());
    EXPECT_EQ(1, x->SetDocumentText(L"<ok/>"));
    EXPECT_EQ(0, x->SetDocumentText(L"<bad"));
    EXPECT_EQ(0, x->HasDocument());
    EXPECT_EQ(std::wstring(), Text());
}

// Before each getter call the buffer is filled with old text, so a getter that returns early
// without writing is caught as well as one that writes a cut value.
TEST_F(XmlConfig, GettersNeverLeaveStaleText)
{
    ASSERT_EQ(1, x->LoadFromMemory("<r a=\"1\" b=\"long value\"><![CDATA[cd]]><e>txt</e><!--c--><!raw></r>"));
    // Room for three characters and the terminator: "old" just fits, "long value" does not.
    wchar_t small[4];
    auto Stale = [&] { wcscpy(small, L"old"); };

    Stale();
    EXPECT_EQ(0, x->GetName(small, 4));  // no current node
    EXPECT_STREQ(L"", small);
    // A null name matches an element of any name.
    ASSERT_EQ(1, x->FindElement(nullptr));
    Stale();
    EXPECT_EQ(0, x->GetAttribute(L"b", small, 4));  // does not fit
    EXPECT_STREQ(L"", small);
    Stale();
    EXPECT_EQ(0, x->GetAttribute(L"zz", small, 4));
    EXPECT_STREQ(L"", small);
    Stale();
    EXPECT_EQ(1, x->GetAttribute(L"a", small, 4));
    EXPECT_STREQ(L"1", small);
    Stale();
    // Attribute positions count from 0, so 1 is b, and 2 is already behind the last of the two.
    EXPECT_EQ(1, x->GetAttributeName(1, small, 4));
    EXPECT_STREQ(L"b", small);
    Stale();
    EXPECT_EQ(0, x->GetAttributeName(2, small, 4));
    EXPECT_STREQ(L"", small);
    Stale();
    EXPECT_EQ(1, x->GetValue(small, 4));  // the first child is CDATA text
    EXPECT_STREQ(L"cd", small);
    Stale();
    // The document is far longer than three characters. The result is an empty text and not the
    // first part of it.
    x->GetDocumentText(small, 4);
    EXPECT_STREQ(L"", small);

    // the child walk and the names of each kind
    ASSERT_EQ(1, x->FindChildElement(nullptr));
    // The search for child elements passes over the CDATA text that stands in front of e.
    EXPECT_EQ(L"e", ChildName());
    wchar_t value[16];
    EXPECT_EQ(1, x->GetChildValue(value, 16));
    EXPECT_STREQ(L"txt", value);
    x->RewindChild();
    ASSERT_EQ(1, x->EnterElement());
    ASSERT_EQ(2, x->FindNodeOfType(XML_KIND_TEXT));
    EXPECT_EQ(L"#text", Name());
    EXPECT_EQ(2, x->GetNodeKind());
    ASSERT_EQ(1, x->LeaveElement());
    // the CDATA text seen as a child
    ASSERT_EQ(1, x->LoadFromMemory("<r><![CDATA[cd]]></r>"));
    ASSERT_EQ(1, x->FindElement(L"r"));
    ASSERT_EQ(1, x->EnterElement());
    ASSERT_EQ(2, x->FindNodeOfType(XML_KIND_TEXT));
    // Leaving a level makes the parent current and the node just left its child, which is how the
    // CDATA node comes under the child cursor for the next check.
    ASSERT_EQ(1, x->LeaveElement());
    EXPECT_EQ(L"#cdata-section", ChildName());
    // raw markup has a name but no value
    ASSERT_EQ(1, x->LoadFromMemory("<r><!raw x></r>"));
    ASSERT_EQ(1, x->FindElement(L"r"));
    ASSERT_EQ(1, x->EnterElement());
    ASSERT_EQ(1, x->FindNodeOfType(XML_KIND_ELEMENT));  // raw markup counts as an element here
    EXPECT_EQ(L"!raw x", Name());
    EXPECT_EQ(1, x->GetNodeKind());
    EXPECT_EQ(0, x->GetValue(value, 16));
    wchar_t text[16];
    EXPECT_EQ(0, x->GetElementText(text, 16));
}

// ---- loading --------------------------------------------------------------------------------

TEST_F(XmlConfig, LoadRoutesPlainPackedAndMissing)
{
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_TRUE(dir.Write(L"plain.xml", "<plain/>"));
    // The extension is in capitals and the content is plain XML. If case mattered, the file would
    // load as plain text and the refusal below would fail.
    ASSERT_TRUE(dir.Write(L"packed.XMLZ", "<packed/>"));
    ASSERT_TRUE(dir.Write(L"only.xmlz", "<only/>"));
    ASSERT_TRUE(dir.Write(L"empty.xmlz", ""));

    // without the host's unpacker a packed file cannot load
    EXPECT_EQ(1, x->LoadFromFile(dir.File(L"plain.xml").c_str()));
    EXPECT_EQ(L"<plain />\n", Text());
    EXPECT_EQ(0, x->LoadFromFile(dir.File(L"packed.XMLZ").c_str()));
    // The document loaded from plain.xml is gone too: a failed load does not fall back to the
    // earlier one.
    EXPECT_EQ(0, x->HasDocument());

    // The same component must now succeed with the same file, so the failed attempt may not settle
    // that there is no unpacker.
    Unpacker().enabled = true;
    EXPECT_EQ(1, x->LoadFromFile(dir.File(L"packed.XMLZ").c_str()));
    EXPECT_EQ(L"<packed />\n", Text());
    EXPECT_EQ(1, Unpacker().calls);
    EXPECT_EQ(XML_CONFIG_UNPACK_WORD, Unpacker().word);
    EXPECT_EQ(5u, Unpacker().word.size());
    // The caller offers twice the file's size as output room: <packed/> has 9 bytes, so 18 are
    // expected.
    EXPECT_EQ(2 * 9, Unpacker().capacity);
    EXPECT_EQ("<packed/>", Unpacker().input);

    // a missing plain file is tried again packed
    EXPECT_EQ(1, x->LoadFromFile(dir.File(L"only.xml").c_str()));
    EXPECT_EQ(L"<only />\n", Text());
    // One call more than before shows that the text came from only.xmlz through the unpacker.
    EXPECT_EQ(2, Unpacker().calls);

    // nothing there at all, or nothing in the file: no document
    EXPECT_EQ(0, x->LoadFromFile(dir.File(L"none.xml").c_str()));
    EXPECT_EQ(0, x->HasDocument());
    EXPECT_EQ(0, x->LoadFromFile(dir.File(L"empty.xmlz").c_str()));
    EXPECT_EQ(0, x->LoadFromFile(nullptr));

    // the unpacked text ends at the length the unpacker reports, whatever follows it
    Unpacker().padWithMarkup = true;
    // Of the 18 bytes the first 9 are the text and the other 9 are <j/><j/><. Reading on would
    // bring in j elements or a parse error.
    EXPECT_EQ(1, x->LoadFromFile(dir.File(L"packed.XMLZ").c_str()));
    EXPECT_EQ(L"<packed />\n", Text());

    // paths outside the ANSI code page load and save too
    ASSERT_TRUE(dir.Write(L"\u4e2d\u6587.xml", "<wide/>"));
    EXPECT_EQ(1, x->LoadFromFile(dir.File(L"\u4e2d\u6587.xml").c_str()));
    EXPECT_EQ(L"<wide />\n", Text());
    EXPECT_EQ(1, x->SaveToFile(dir.File(L"\u4e2d\u6587-copy.xml").c_str()));
    // Position 0 means that nothing, not even a byte-order mark, is written in front of the text.
    EXPECT_EQ(0u, dir.Read(L"\u4e2d\u6587-copy.xml").find("<wide />"));

    // a file that does not parse leaves no document
    ASSERT_TRUE(dir.Write(L"bad.xml", "<a><b></a>"));
    EXPECT_EQ(0, x->LoadFromFile(dir.File(L"bad.xml").c_str()));
    EXPECT_EQ(0, x->HasDocument());
}

TEST_F(XmlConfig, Utf8FlagFollowsTheLoadedText)
{
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string body = "<r v=\"" + kUtf8E + "\"/>";
    struct Case {
        const char* what;
        std::string bytes;
        // The attribute bytes are the same in all four cases; this says whether they are to be
        // read as UTF-8 or in the system code page.
        bool utf8;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + body, true},
        {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body, true},
        {"neither", body, false},
        {"declared otherwise", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + body, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring expected = c.utf8 ? std::wstring(L"\u00e9") : AnsiReading(kUtf8E);
        // Memory and file are separate routes into the component, so each text goes through both
        // and has to give the same reading.
        ASSERT_EQ(1, x->LoadFromMemory(c.bytes.c_str()));
        ASSERT_EQ(1, x->FindElement(L"r"));
        EXPECT_EQ(expected, Attribute(L"v"));
        ASSERT_TRUE(dir.Write(L"f.xml", c.bytes));
        ASSERT_EQ(1, x->LoadFromFile(dir.File(L"f.xml").c_str()));
        ASSERT_EQ(1, x->FindElement(L"r"));
        EXPECT_EQ(expected, Attribute(L"v"));
    }
    // SetDocumentText always holds UTF-8, and names cross the same way
    ASSERT_EQ(1, x->SetDocumentText(L"<r \u00e9=\"\u4e2d\"/>"));
    ASSERT_EQ(1, x->FindElement(L"R"));
    // The name is not ASCII either, so the lookup works only if the name is converted the same way
    // as the value.
    EXPECT_EQ(L"\u4e2d", Attribute(L"\u00e9"));
    EXPECT_EQ(1, x->SetAttribute(L"n", L"\u00e9\u4e2d"));
    ASSERT_TRUE(dir.Ok());
    ASSERT_EQ(1, x->SaveToFile(dir.File(L"out.xml").c_str()));
    // The second character is E4 B8 AD in UTF-8, so the file must hold the five bytes C3 A9 E4 B8
    // AD between the quotes.
    EXPECT_NE(std::string::npos, dir.Read(L"out.xml").find("n=\"" + kUtf8E + "\xE4\xB8\xAD\""));
}

TEST_F(XmlConfig, SavedFileLoadsBackToTheSameDocument)
{
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The DOCTYPE has closing brackets inside it and the CDATA holds markup, the places where a
    // save or a load could cut or escape the text.
    ASSERT_EQ(1, x->LoadFromMemory("<?xml version=\"1.0\"?>\r\n"
                                   "<!DOCTYPE cfg [<!ENTITY e \"v\"><!ATTLIST cfg a CDATA #IMPLIED>]>\r\n"
                                   "<cfg a=\"1\"><!--c--><s n=\"x\">t</s><![CDATA[raw <data>]]></cfg>\r\n"));
    const std::wstring text = Text();
    // The folder does not exist and is not created by the save. The document stays loaded, as the
    // next save shows.
    EXPECT_EQ(0, x->SaveToFile(dir.File(L"no\\such\\folder.xml").c_str()));
    ASSERT_EQ(1, x->SaveToFile(dir.File(L"saved.xml").c_str()));
    ASSERT_EQ(1, x->LoadFromFile(dir.File(L"saved.xml").c_str()));
    EXPECT_EQ(text, Text());
    EXPECT_NE(std::string::npos, dir.Read(L"saved.xml").find("<!DOCTYPE cfg [<!ENTITY e \"v\">"));

    x->RewindAll();
    EXPECT_EQ(0, x->RemoveNode());  // no current node: nothing to remove
    // A new component has no document yet. Its save must be refused without leaving an empty file
    // behind.
    x->Release(0);
    x = ComponentCast<IXmlConfig>(CreateComponentById(IXmlConfig::COMPONENT_ID, CALVIO_CREATOR_ID));
    EXPECT_EQ(0, x->SaveToFile(dir.File(L"nothing.xml").c_str()));
    EXPECT_FALSE(dir.Exists(L"nothing.xml"));
}

// ---- cursor and named positions --------------------------------------------------------------

TEST_F(XmlConfig, CursorWalksLevels)
{
    ASSERT_EQ(1, x->LoadFromMemory("<Server><A/><!--c--><B><C/></B></Server>"));
    EXPECT_EQ(0, x->EnterElement());  // no current node
    ASSERT_EQ(1, x->FindElement(L"server"));
    EXPECT_EQ(L"Server", Name());
    // The search goes on behind the current node, and when it finds nothing the cursor stays where
    // it was.
    EXPECT_EQ(0, x->FindElement(L"server"));  // no second root
    EXPECT_EQ(L"Server", Name());
    // Entering leaves no current node on the new level, so the next search starts with the first
    // element inside Server.
    ASSERT_EQ(1, x->EnterElement());
    ASSERT_EQ(1, x->FindElement(nullptr));
    EXPECT_EQ(L"A", Name());
    ASSERT_EQ(1, x->FindElement(nullptr));  // skips the comment
    EXPECT_EQ(L"B", Name());
    EXPECT_EQ(0, x->FindElement(nullptr));
    // Looks among the children of B, the current node, and again ignores case.
    ASSERT_EQ(1, x->FindChildElement(L"c"));
    EXPECT_EQ(L"C", ChildName());
    // Server becomes current and B, the node just left, becomes the child. The earlier child C is
    // forgotten.
    ASSERT_EQ(1, x->LeaveElement());
    EXPECT_EQ(L"Server", Name());
    EXPECT_EQ(L"B", ChildName());
    // FindChildElement takes the first element of the level when there is no current node
    x->RewindCurrent();
    ASSERT_EQ(1, x->FindChildElement(L"b"));
    EXPECT_EQ(L"Server", Name());
    EXPECT_EQ(L"B", ChildName());

    // node kinds and searches by kind
    x->RewindAll();
    EXPECT_EQ(0, x->GetNodeKind());
    // A search by kind answers with the kind it found, and with -1 when there is none; the name
    // searches answer 1 or 0.
    EXPECT_EQ(-1, x->FindNodeOfType(XML_KIND_CDATA));
    ASSERT_EQ(1, x->FindNodeOfType(XML_KIND_ELEMENT));
    EXPECT_EQ(L"Server", Name());
    ASSERT_EQ(1, x->FindNodeOfType(XML_KIND_ELEMENT));  // the current node itself
    EXPECT_EQ(L"Server", Name());
    // Server is current and the comment lies inside it, so this search goes down into the children
    // without an EnterElement, unlike FindElement.
    ASSERT_EQ(32, x->FindNodeOfType(XML_KIND_COMMENT));
    EXPECT_EQ(32, x->GetNodeKind());
    EXPECT_EQ(-1, x->FindNodeOfType(XML_KIND_DECLARATION));
    EXPECT_EQ(32, x->GetNodeKind());  // unchanged by a failed search
}

// After a removal the sibling before the removed node becomes current; if there is none, the
// cursor is left empty on the same level.
TEST_F(XmlConfig, RemovalMovesTheCursorBack)
{
    ASSERT_EQ(1, x->LoadFromMemory("<r><!--first--><a/><b/></r>"));
    ASSERT_EQ(1, x->FindElement(L"r"));
    ASSERT_EQ(1, x->EnterElement());
    ASSERT_EQ(32, x->FindNodeOfType(XML_KIND_COMMENT));
    EXPECT_EQ(1, x->RemoveNode());
    EXPECT_EQ(0, x->GetNodeKind());  // it was the first child
    // The cursor is empty here, so the search starts again at the first node left in r.
    ASSERT_EQ(1, x->FindElement(L"b"));
    EXPECT_EQ(1, x->RemoveElement());
    EXPECT_EQ(L"a", Name());
    EXPECT_EQ(1, x->RemoveElement());
    EXPECT_EQ(0, x->GetNodeKind());
    // RemoveNode answers 0 in the same state, so the two cannot be swapped where the result
    // matters.
    EXPECT_EQ(1, x->RemoveElement());  // nothing current: still 1
    EXPECT_EQ(L"<r />\n", Text());

    ASSERT_EQ(1, x->LoadFromMemory("<r><a/><b/></r>"));
    ASSERT_EQ(1, x->FindElement(L"r"));
    ASSERT_EQ(1, x->FindChildElement(L"b"));
    // The same rule on the child cursor: a stood before b and becomes the child, while r stays
    // current.
    EXPECT_EQ(1, x->RemoveChildElement());
    EXPECT_EQ(L"a", ChildName());
    EXPECT_EQ(L"r", Name());
    EXPECT_EQ(L"<r>\n    <a />\n</r>\n", Text());
}

TEST_F(XmlConfig, NamedPositionsRestoreAndDieWithTheirNodes)
{
    ASSERT_EQ(1, x->LoadFromMemory("<r><A/><B><C/><D/></B><E/></r>"));
    ASSERT_EQ(1, x->FindElement(L"r"));
    ASSERT_EQ(1, x->EnterElement());
    ASSERT_EQ(1, x->FindElement(L"a"));
    EXPECT_EQ(0, x->RestorePosition(L"p"));  // no table yet
    ASSERT_EQ(1, x->SavePosition(L"p"));  // A as current
    ASSERT_EQ(1, x->FindElement(L"b"));
    ASSERT_EQ(1, x->FindChildElement(L"d"));
    // A position holds both the current node and the child, here B and D, and restoring it brings
    // back the two together.
    ASSERT_EQ(1, x->SavePosition(L"inB"));  // D as child
    x->RewindAll();
    // Saved at the document level, so restoring it also leaves the level inside r.
    ASSERT_EQ(1, x->SavePosition(L"top"));  // empty cursor

    EXPECT_EQ(0, x->RestorePosition(L"never"));
    EXPECT_EQ(0, x->RestorePosition(nullptr));
    ASSERT_EQ(1, x->RestorePosition(L"p"));
    EXPECT_EQ(L"A", Name());
    ASSERT_EQ(1, x->FindElement(nullptr));  // walking on from A
    EXPECT_EQ(L"B", Name());
    ASSERT_EQ(1, x->RestorePosition(L"inB"));
    EXPECT_EQ(L"B", Name());
    EXPECT_EQ(L"D", ChildName());
    ASSERT_EQ(1, x->RestorePosition(L"top"));
    EXPECT_EQ(0, x->GetNodeKind());
    ASSERT_EQ(1, x->FindElement(L"r"));  // the document level again

    // many names in one bucket (equal byte sums modulo 7), each saved on its own node
    std::vector<std::wstring> same;
    // Collects the first 16 names k0, k1, ... whose character sum leaves 3. k is 107 and 2 is 50,
    // so k2 gives 157 and 157 % 7 is 3; k9 with 164 and k12 with 206 follow.
    for (int n = 0; same.size() < 16; ++n) {
        std::wstring name = L"k" + std::to_wstring(n);
        int sum = 0;
        for (wchar_t c : name) sum += c;
        if (sum % 7 == 3) same.push_back(name);
    }
    // Back to the level inside r, so the elements added below become siblings of A.
    ASSERT_EQ(1, x->RestorePosition(L"p"));
    for (int i = 0; i < 16; ++i) {
        // The appended element becomes current, so each name is saved on the element whose text is
        // the name's index.
        ASSERT_EQ(1, x->AppendElementInt(L"n", i, 0));
        ASSERT_EQ(1, x->SavePosition(same[i].c_str()));
    }
    // The cursor still stands on the last element, so the first name moves from element 0 to
    // element 15.
    ASSERT_EQ(1, x->SavePosition(same[0].c_str()));  // the same name again replaces the entry
    // Starts at 1 because the first name no longer points at its own index; it is checked after
    // the loop.
    for (int i = 1; i < 16; ++i) {
        ASSERT_EQ(1, x->RestorePosition(same[i].c_str())) << i;
        wchar_t value[8];
        ASSERT_EQ(1, x->GetValue(value, 8));
        EXPECT_EQ(std::to_wstring(i), std::wstring(value)) << i;
    }
    ASSERT_EQ(1, x->RestorePosition(same[0].c_str()));
    wchar_t value[8];
    x->GetValue(value, 8);
    EXPECT_STREQ(L"15", value);

    // removing a node drops the positions saved on it and inside it
    ASSERT_EQ(1, x->RestorePosition(L"p"));
    ASSERT_EQ(1, x->RemoveElement());
    EXPECT_EQ(0, x->RestorePosition(L"p"));
    // A was the first child of r, so its removal emptied the cursor and this search starts at the
    // front of r.
    ASSERT_EQ(1, x->FindElement(L"b"));
    ASSERT_EQ(1, x->RemoveNode());
    EXPECT_EQ(0, x->RestorePosition(L"inB"));
    // This position holds no node, so no removal can make it invalid.
    EXPECT_EQ(1, x->RestorePosition(L"top"));

    // a load drops them all
    ASSERT_EQ(1, x->LoadFromMemory("<r/>"));
    // The position without a node goes as well: a load clears the saved names as a whole and does
    // not test them one by one.
    EXPECT_EQ(0, x->RestorePosition(L"top"));
}

}  // namespace
