// CXmlConfig: the XML configuration component (1121) over TinyXML's document tree.
#include "xmlparser/xml_config_itf.h"

#include <io.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <new>
#include <string>
#include <vector>

#include "tinyxml.h"

namespace {

// ---- text across the interface ---------------------------------------------------

std::string ToNarrow(const wchar_t* text, bool utf8)
{
    // Null and empty text both become an empty string, so callers may pass either on without a
    // test.
    if (!text || !text[0]) return std::string();
    UINT page = utf8 ? CP_UTF8 : CP_ACP;
    int length = WideCharToMultiByte(page, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length counts the terminator: 0 means the conversion failed, 1 that there is nothing but
    // the terminator. For "ab" it is 3, and the string is cut back to 2 characters below.
    if (length <= 1) return std::string();
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(page, 0, text, -1, &out[0], length, nullptr, nullptr);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

// The counterpart of ToNarrow, with the same rules. The utf8 flag has to match the encoding the
// bytes were stored in, or characters beyond ASCII come out wrong.
std::wstring ToWide(const char* text, bool utf8)
{
    if (!text || !text[0]) return std::wstring();
    UINT page = utf8 ? CP_UTF8 : CP_ACP;
    int length = MultiByteToWideChar(page, 0, text, -1, nullptr, 0);
    if (length <= 1) return std::wstring();
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(page, 0, text, -1, &out[0], length);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

// The buffer was emptied by the caller; it receives the text only when it fits.
int CopyOut(const std::wstring& text, wchar_t* buffer, int capacity)
{
    return SafeStringTable.SafeWcscpy(buffer, capacity, text.c_str()) == SAFE_STR_OK ? 1 : 0;
}

// Empties a getter's buffer; false when there is none to write into.
bool StartOutput(wchar_t* buffer, int capacity)
{
    if (!buffer || capacity <= 0) return false;
    buffer[0] = L'\0';
    return true;
}

std::wstring Decimal(int value)
{
    // The longest value, -2147483648, takes 11 characters and a terminator.
    wchar_t text[16];
    swprintf(text, 16, L"%d", value);
    return text;
}

// Walks up the parents, so a node counts as inside itself. A null node is inside nothing, which
// lets callers pass empty cursor pointers.
bool IsWithin(const TiXmlNode* node, const TiXmlNode* subtree)
{
    for (; node; node = node->Parent())
        if (node == subtree) return true;
    return false;
}

// Looks at the very first node only; a declaration that follows a comment does not count. A
// declaration without an encoding gives false.
bool DeclaresUtf8(const TiXmlDocument* document)
{
    const TiXmlNode* first = document->FirstChild();
    const TiXmlDeclaration* declaration = first ? first->ToDeclaration() : nullptr;
    if (!declaration) return false;
    const char* encoding = declaration->Encoding();
    return _stricmp(encoding, "UTF-8") == 0 || _stricmp(encoding, "UTF8") == 0;
}

bool StartsWithBom(const char* text)
{
    // The tests run from left to right and stop at the first mismatch, so a text shorter than
    // three bytes is not read beyond its terminator.
    return text && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
           static_cast<unsigned char>(text[2]) == 0xBF;
}

// Whether the printer writes a node of that kind under container in a form that
// reads back: elements hold every kind; the document holds no plain text (its parse
// stops at text, dropping everything after it); nothing else holds children.
bool CanHold(const TiXmlNode* container, int kind)
{
    if (!container) return false;
    if (container->ToElement()) return true;
    if (container->ToDocument()) return kind != XML_KIND_TEXT;
    return false;
}

// One named cursor position.
struct Position {
    // Compared in full and with case, unlike element names.
    std::wstring name;
    // The deepest cursor node at the time of saving; null when the whole cursor was empty. It
    // points into the document and is not owned.
    TiXmlNode* node;
    int flags;
};
// The first three are flag bits, the last is the number of buckets. With neither POSITION_CURRENT
// nor POSITION_CHILD set, the saved node is the cursor's parent.
enum { POSITION_CURRENT = 1, POSITION_CHILD = 2, POSITION_IN_USE = 4, POSITION_BUCKETS = 7 };

// Holds one document and a cursor of three pointers into it: m_parent is the level being searched,
// m_current a node on that level, m_child a node below m_current. The find methods move the
// cursor, the getters read at it, and the adding methods build at it and mostly leave it on the
// new node. Text comes and goes as wide strings and is kept in the tree as bytes, in UTF-8 or the
// system code page according to m_utf8. Whatever deletes nodes must first clear the cursor and the
// saved positions that point to them.
class CXmlConfig : public TComponent<IXmlConfig> {
public:
    ~CXmlConfig() override { DestroyDocument(); }

    int GetComponentID() override { return XML_CONFIG_COMPONENT_ID; }
    void Uninitialize() override {}

    // ---- document, loading and cursor ----

    int LoadFromMemory(const char* text) override
    {
        COMPONENT_CALL_GUARD();
        return LoadText(text);
    }

    int LoadFromFile(const wchar_t* path) override
    {
        COMPONENT_CALL_GUARD();
        if (!path) return 0;
        int result;
        // A packed name is never tried as plain XML. Any other name is opened as plain when the
        // file exists, and otherwise its packed twin is tried: for a missing a.xml that is a.xmlz.
        if (IsPackedName(path)) {
            result = LoadPacked(path);
        } else if (path[0] && _waccess(path, 0) == 0) {
            result = LoadPlain(path);
        } else {
            std::wstring packed = std::wstring(path) + L"z";
            // The limit counts the terminator, so the longer name may have at most 259 characters.
            result = packed.size() < MAX_PATH ? LoadPacked(packed.c_str()) : 0;
        }
        // whatever went wrong, a failed load leaves no document
        if (!result) DestroyDocument();
        return result;
    }

    int SetDocumentText(const wchar_t* text) override
    {
        COMPONENT_CALL_GUARD();
        m_utf8 = 1;
        if (!text) return 0;
        std::string narrow = ToNarrow(text, true);
        if (!m_document) {
            int result = LoadText(narrow.c_str());
            // LoadText has just set the flag from the mark or declaration in the text. The bytes
            // were made as UTF-8 above whatever the declaration says, so the flag is put back.
            m_utf8 = 1;
            return result;
        }
        // Before Clear, which deletes the nodes the positions point to.
        DropPositions();
        m_document->Clear();
        m_document->Parse(narrow.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
        EmptyCursor();
        if (m_document->Error()) {
            DestroyDocument();
            return 0;
        }
        return 1;
    }

    int HasDocument() override
    {
        COMPONENT_CALL_GUARD();
        return m_document ? 1 : 0;
    }

    // Goes on from the current node, so repeated calls walk through the matches. Among children a,
    // b, a, the name "a" finds the first, then the third; the next call returns 0 and leaves the
    // cursor on the third.
    int FindElement(const wchar_t* name) override
    {
        COMPONENT_CALL_GUARD();
        TiXmlElement* found = NextElement(m_parent, m_current, name);
        if (!found) return 0;
        m_parent = found->Parent();
        m_current = found;
        m_child = nullptr;
        return 1;
    }

    int FindChildElement(const wchar_t* name) override
    {
        COMPONENT_CALL_GUARD();
        // Without a current node the first element of the level is taken. The cursor stays on it
        // even when the search for the child then fails.
        if (!m_current) {
            TiXmlElement* first = NextElement(m_parent, nullptr, nullptr);
            if (!first) return 0;
            m_parent = first->Parent();
            m_current = first;
            m_child = nullptr;
        }
        TiXmlElement* found = NextElement(m_current, m_child, name);
        if (!found) return 0;
        m_child = found;
        return 1;
    }

    // Moves down one level: the current element becomes the parent and the selected child becomes
    // current. With no child selected m_current ends up null, and the next FindElement begins at
    // the first child.
    int EnterElement() override
    {
        COMPONENT_CALL_GUARD();
        if (!m_current || !m_current->ToElement()) return 0;
        m_parent = m_current;
        m_current = m_child;
        m_child = nullptr;
        return 1;
    }

    // Undoes EnterElement, including the selected child. From the top level it makes the document
    // itself current with no parent, and a further call returns 0.
    int LeaveElement() override
    {
        COMPONENT_CALL_GUARD();
        if (!m_parent) return 0;
        TiXmlNode* oldParent = m_parent;
        m_parent = oldParent->Parent();
        m_child = m_current;
        m_current = oldParent;
        return 1;
    }

    void RewindChild() override
    {
        COMPONENT_CALL_GUARD();
        m_child = nullptr;
    }
    // Keeps m_parent, so the next FindElement searches the same level again from its first node.
    void RewindCurrent() override
    {
        COMPONENT_CALL_GUARD();
        m_current = m_child = nullptr;
    }
    // With all three pointers null, searches start at the document's first child.
    void RewindAll() override
    {
        COMPONENT_CALL_GUARD();
        EmptyCursor();
    }

    // ---- reading at the cursor ----

    int GetName(wchar_t* buffer, int capacity) override
    {
        COMPONENT_CALL_GUARD();
        return NameOf(m_current, false, buffer, capacity);
    }
    int GetChildName(wchar_t* buffer, int capacity) override
    {
        COMPONENT_CALL_GUARD();
        return NameOf(m_child, true, buffer, capacity);
    }
    int GetValue(wchar_t* buffer, int capacity) override
    {
        COMPONENT_CALL_GUARD();
        return ValueOf(m_current, buffer, capacity);
    }
    int GetChildValue(wchar_t* buffer, int capacity) override
    {
        COMPONENT_CALL_GUARD();
        return ValueOf(m_child, buffer, capacity);
    }

    // Stricter than GetValue: an element whose first child is not text gives 0 here, whereas
    // GetValue returns 1 with an empty buffer.
    int GetElementText(wchar_t* buffer, int capacity) override
    {
        COMPONENT_CALL_GUARD();
        if (!StartOutput(buffer, capacity)) return 0;
        TiXmlElement* element = m_current ? m_current->ToElement() : nullptr;
        const TiXmlNode* first = element ? element->FirstChild() : nullptr;
        if (!first || !first->ToText()) return 0;
        return CopyOut(Wide(first->Value()), buffer, capacity);
    }

    int GetAttribute(const wchar_t* name, wchar_t* buffer, int capacity) override
    {
        COMPONENT_CALL_GUARD();
        return AttributeOf(m_current, name, buffer, capacity);
    }
    int GetChildAttribute(const wchar_t* name, wchar_t* buffer, int capacity) override
    {
        COMPONENT_CALL_GUARD();
        return AttributeOf(m_child, name, buffer, capacity);
    }

    int GetAttributeName(int index, wchar_t* buffer, int capacity) override
    {
        COMPONENT_CALL_GUARD();
        if (!StartOutput(buffer, capacity)) return 0;
        TiXmlElement* element = m_current ? m_current->ToElement() : nullptr;
        if (!element || index < 0) return 0;
        const TiXmlAttribute* attribute = element->FirstAttribute();
        // Attributes form a linked list, so the index, counted from 0, is reached by stepping. An
        // index past the end runs into null and gives 0.
        for (int i = 0; attribute && i < index; ++i) attribute = attribute->Next();
        if (!attribute) return 0;
        return CopyOut(Wide(attribute->Name()), buffer, capacity);
    }

    // Returns the kind that was found, or -1 with the cursor unchanged. The search includes the
    // current node itself, so calling again without moving finds the same node.
    int FindNodeOfType(int kind) override
    {
        COMPONENT_CALL_GUARD();
        int type;
        switch (kind) {
        case XML_KIND_ELEMENT: type = TiXmlNode::TINYXML_ELEMENT; break;
        case XML_KIND_TEXT: type = TiXmlNode::TINYXML_TEXT; break;
        case XML_KIND_DECLARATION: type = TiXmlNode::TINYXML_DECLARATION; break;
        case XML_KIND_COMMENT: type = TiXmlNode::TINYXML_COMMENT; break;
        case XML_KIND_RAW: type = TiXmlNode::TINYXML_UNKNOWN; break;
        default: return -1;
        }
        TiXmlNode* start = m_current ? m_current : m_parent ? m_parent->FirstChild() : m_document;
        // Each round goes through one level from its starting node to the last sibling, then drops
        // to the first child of that starting node. Nodes below the other siblings are not
        // visited.
        for (TiXmlNode* level = start; level; level = level->FirstChild()) {
            for (TiXmlNode* node = level; node; node = node->NextSibling()) {
                bool match = node->Type() == type ||
                             (type == TiXmlNode::TINYXML_ELEMENT && node->Type() == TiXmlNode::TINYXML_UNKNOWN);
                if (!match) continue;
                m_parent = node->Parent();
                m_current = node;
                m_child = nullptr;
                return kind;
            }
        }
        return -1;
    }

    // Gives 0 without a current node. Several node types share a kind: the document is reported
    // like a declaration, and CDATA sections like plain text.
    int GetNodeKind() override
    {
        COMPONENT_CALL_GUARD();
        if (!m_current) return 0;
        switch (m_current->Type()) {
        case TiXmlNode::TINYXML_ELEMENT:
        case TiXmlNode::TINYXML_UNKNOWN: return XML_KIND_ELEMENT;
        case TiXmlNode::TINYXML_TEXT: return XML_KIND_TEXT;
        case TiXmlNode::TINYXML_DOCUMENT:
        case TiXmlNode::TINYXML_DECLARATION: return XML_KIND_DECLARATION;
        case TiXmlNode::TINYXML_COMMENT: return XML_KIND_COMMENT;
        default: return -1;
        }
    }

    // ---- named positions ----

    int SavePosition(const wchar_t* name) override
    {
        COMPONENT_CALL_GUARD();
        if (!name) return 0;
        // One node is enough, since RestorePosition gets the levels above it from Parent(). The
        // entry starts with m_parent and is replaced by the deeper m_child or m_current when there
        // is one.
        Position entry{name, m_parent, POSITION_IN_USE};
        if (m_child) {
            entry.node = m_child;
            entry.flags |= POSITION_CHILD;
        } else if (m_current) {
            entry.node = m_current;
            entry.flags |= POSITION_CURRENT;
        }
        m_positionsMade = true;
        std::vector<Position>& bucket = m_positions[BucketOf(name)];
        // Saving under a name already in use replaces the old position, so a name occurs once in
        // its bucket.
        for (Position& slot : bucket)
            if (slot.name == entry.name) {
                slot = entry;
                return 1;
            }
        bucket.push_back(entry);
        return 1;
    }

    int RestorePosition(const wchar_t* name) override
    {
        COMPONENT_CALL_GUARD();
        if (!name || !m_positionsMade) return 0;
        // A position whose node has been removed is no longer in the list, so the pointers found
        // here still belong to the document.
        for (const Position& slot : m_positions[BucketOf(name)]) {
            if (slot.name != name) continue;
            TiXmlNode* node = slot.node;
            if (slot.flags & POSITION_CHILD) {
                m_child = node;
                m_current = node->Parent();
                m_parent = m_current ? m_current->Parent() : nullptr;
            } else if (slot.flags & POSITION_CURRENT) {
                m_parent = node->Parent();
                m_current = node;
                m_child = nullptr;
            } else {
                // The position was saved without a current node; a null node here restores the
                // empty cursor, and that counts as success.
                m_parent = node;
                m_current = m_child = nullptr;
            }
            return 1;
        }
        return 0;
    }

    int ReservedA() override
    {
        COMPONENT_CALL_GUARD();
        return 0;
    }
    void ReservedB(int) override { COMPONENT_CALL_GUARD(); }

    // ---- output ----

    int SaveToFile(const wchar_t* path) override
    {
        COMPONENT_CALL_GUARD();
        if (!m_document || !path) return 0;
        FILE* file = _wfopen(path, L"w");
        if (!file) return 0;
        bool written = m_document->SaveFile(file);
        // Buffered output may reach the disk only in fclose, so its failure means the file is
        // incomplete.
        if (fclose(file) != 0) written = false;
        return written ? 1 : 0;
    }

    // There is no result to test: the buffer stays empty when there is no document and also when
    // the text does not fit.
    void GetDocumentText(wchar_t* buffer, int capacity) override
    {
        COMPONENT_CALL_GUARD();
        if (!StartOutput(buffer, capacity) || !m_document) return;
        CopyOut(Printed(m_document), buffer, capacity);
    }

    // ---- elements ----

    int AppendElementInt(const wchar_t* name, int value, int flags) override
    {
        COMPONENT_CALL_GUARD();
        return AddElement(name, Decimal(value).c_str(), flags);
    }
    int AppendElement(const wchar_t* name, const wchar_t* text, int flags) override
    {
        COMPONENT_CALL_GUARD();
        return AddElement(name, text, flags);
    }
    int PrependElementInt(const wchar_t* name, int value, int flags) override
    {
        COMPONENT_CALL_GUARD();
        // The flag is added rather than or-ed, so the caller's flags must not contain it already.
        // The same holds for the variants below.
        return AddElement(name, Decimal(value).c_str(), flags + XML_ADD_FRONT);
    }
    int PrependElement(const wchar_t* name, const wchar_t* text, int flags) override
    {
        COMPONENT_CALL_GUARD();
        return AddElement(name, text, flags + XML_ADD_FRONT);
    }
    // The child-level variants build inside m_current and select the new element as m_child;
    // m_current stays where it is.
    int AppendChildElementInt(const wchar_t* name, int value, int flags) override
    {
        COMPONENT_CALL_GUARD();
        return AddElement(name, Decimal(value).c_str(), flags + XML_ADD_CHILD_LEVEL);
    }
    int AppendChildElement(const wchar_t* name, const wchar_t* text, int flags) override
    {
        COMPONENT_CALL_GUARD();
        return AddElement(name, text, flags + XML_ADD_CHILD_LEVEL);
    }
    int PrependChildElementInt(const wchar_t* name, int value, int flags) override
    {
        COMPONENT_CALL_GUARD();
        return AddElement(name, Decimal(value).c_str(), flags + XML_ADD_CHILD_LEVEL + XML_ADD_FRONT);
    }
    int PrependChildElement(const wchar_t* name, const wchar_t* text, int flags) override
    {
        COMPONENT_CALL_GUARD();
        return AddElement(name, text, flags + XML_ADD_CHILD_LEVEL + XML_ADD_FRONT);
    }

    // ---- attributes ----

    int AddAttributeInt(const wchar_t* name, int value) override
    {
        COMPONENT_CALL_GUARD();
        return SetAttributeOn(m_current, name, Decimal(value).c_str());
    }
    int AddAttribute(const wchar_t* name, const wchar_t* text) override
    {
        COMPONENT_CALL_GUARD();
        return SetAttributeOn(m_current, name, text);
    }
    int AddChildAttributeInt(const wchar_t* name, int value) override
    {
        COMPONENT_CALL_GUARD();
        return SetAttributeOn(m_child, name, Decimal(value).c_str());
    }
    int AddChildAttribute(const wchar_t* name, const wchar_t* text) override
    {
        COMPONENT_CALL_GUARD();
        return SetAttributeOn(m_child, name, text);
    }

    // ---- fragments ----

    int AppendFragment(const wchar_t* xml) override
    {
        COMPONENT_CALL_GUARD();
        return AddFragment(xml, 0);
    }
    int PrependFragment(const wchar_t* xml) override
    {
        COMPONENT_CALL_GUARD();
        return AddFragment(xml, XML_ADD_FRONT);
    }
    void GetFragmentText(wchar_t* buffer, int capacity) override
    {
        COMPONENT_CALL_GUARD();
        FragmentTextOf(m_current, buffer, capacity);
    }
    int AppendChildFragment(const wchar_t* xml) override
    {
        COMPONENT_CALL_GUARD();
        return AddFragment(xml, XML_ADD_CHILD_LEVEL);
    }
    int PrependChildFragment(const wchar_t* xml) override
    {
        COMPONENT_CALL_GUARD();
        return AddFragment(xml, XML_ADD_CHILD_LEVEL + XML_ADD_FRONT);
    }
    void GetChildFragmentText(wchar_t* buffer, int capacity) override
    {
        COMPONENT_CALL_GUARD();
        FragmentTextOf(m_child, buffer, capacity);
    }

    // ---- nodes by kind ----

    int AppendNode(int kind, const wchar_t* text) override
    {
        COMPONENT_CALL_GUARD();
        // Elements go through AddElement and become current. The other kinds are linked at the end
        // of their container and leave the cursor alone.
        switch (kind) {
        case XML_KIND_ELEMENT:
        case XML_KIND_ELEMENT_ALT: return AddElement(text, L"", 0);
        case XML_KIND_NOTHING:
        case 123: return 1;
        case XML_KIND_DECLARATION:
            if (!m_document) return 0;
            // The text becomes the version of the declaration, which goes to the end of the
            // document wherever the cursor is.
            m_document->LinkEndChild(NewDeclaration(text));
            return 1;
        case XML_KIND_TEXT:
        case XML_KIND_CDATA:
        case XML_KIND_COMMENT:
        case XML_KIND_RAW: {
            // The innermost place the cursor offers. When the current node is a text or a comment,
            // CanHold refuses it and the result is 0; the parent is not tried instead.
            TiXmlNode* container = m_current ? m_current : m_parent ? m_parent : m_document;
            if (!CanHold(container, kind)) return 0;
            container->LinkEndChild(NewLeaf(kind, text));
            return 1;
        }
        default: return 0;
        }
    }

    int InsertNode(int kind, const wchar_t* text) override
    {
        COMPONENT_CALL_GUARD();
        switch (kind) {
        case XML_KIND_ELEMENT:
        case XML_KIND_ELEMENT_ALT: return AddElement(text, L"", XML_ADD_FRONT);
        case XML_KIND_NOTHING:
        case 123: return 1;
        case XML_KIND_DECLARATION: {
            if (!m_document) return 0;
            TiXmlDeclaration* declaration = NewDeclaration(text);
            // The two branches differ in ownership: InsertCloneBefore puts in a copy, so the
            // original must be deleted, while LinkEndChild takes the node over. An empty document
            // has no first child to insert before.
            if (m_document->FirstChild()) {
                m_document->FirstChild()->InsertCloneBefore(*declaration);
                delete declaration;
            } else {
                m_document->LinkEndChild(declaration);
            }
            return 1;
        }
        case XML_KIND_TEXT:
        case XML_KIND_CDATA:
        case XML_KIND_COMMENT:
        case XML_KIND_RAW: return InsertLeaf(kind, text);
        default: return 0;
        }
    }

    // ---- removal ----

    int RemoveElement() override
    {
        COMPONENT_CALL_GUARD();
        m_current = RemoveAndStepBack(m_current);
        m_child = nullptr;
        return 1;
    }

    // The same for the child: m_child steps back, so a loop over FindChildElement can remove
    // elements as it goes.
    int RemoveChildElement() override
    {
        COMPONENT_CALL_GUARD();
        m_child = RemoveAndStepBack(m_child);
        return 1;
    }

    int RemoveNode() override
    {
        COMPONENT_CALL_GUARD();
        if (!m_current) return 0;
        if (m_current->ToElement() || m_current->ToUnknown()) return RemoveElement();
        // The document is the one node without a parent here; it is refused and the cursor stays
        // on it.
        if (!m_current->Parent()) return 0;
        m_current = RemoveAndStepBack(m_current);
        m_child = nullptr;
        return 1;
    }

    int RemoveAttribute(const wchar_t* name) override
    {
        COMPONENT_CALL_GUARD();
        TiXmlElement* element = m_current ? m_current->ToElement() : nullptr;
        if (!element || !name) return 0;
        // True for an empty name or one made of spaces only: wcsspn counts the leading spaces, 2
        // for a name of two spaces, which is its whole length.
        if (wcsspn(name, L" ") == wcslen(name)) return 0;
        element->RemoveAttribute(Narrow(name).c_str());
        // Also the result when the element had no such attribute, since TinyXML ignores that.
        return 1;
    }

    // setting and adding an attribute are one operation
    int SetAttributeInt(const wchar_t* name, int value) override { return AddAttributeInt(name, value); }
    int SetAttribute(const wchar_t* name, const wchar_t* text) override { return AddAttribute(name, text); }
    int SetChildAttributeInt(const wchar_t* name, int value) override { return AddChildAttributeInt(name, value); }
    int SetChildAttribute(const wchar_t* name, const wchar_t* text) override
    {
        return AddChildAttribute(name, text);
    }

    // ---- CDATA and text ----

    int AppendCDataInt(int value) override
    {
        COMPONENT_CALL_GUARD();
        return AddCData(m_current, Decimal(value).c_str());
    }
    // The second argument is ignored. A null text is accepted and gives an empty section, while
    // AppendText refuses null.
    int AppendCData(const wchar_t* text, int) override
    {
        COMPONENT_CALL_GUARD();
        return AddCData(m_current, text);
    }
    int AppendChildCDataInt(int value) override
    {
        COMPONENT_CALL_GUARD();
        return AddCData(m_child, Decimal(value).c_str());
    }
    int AppendChildCData(const wchar_t* text, int) override
    {
        COMPONENT_CALL_GUARD();
        return AddCData(m_child, text);
    }

    int AppendText(const wchar_t* text) override
    {
        COMPONENT_CALL_GUARD();
        if (!m_current || !text || !CanHold(m_current, XML_KIND_TEXT)) return 0;
        // Added behind whatever the element holds already. GetElementText and GetValue look at the
        // first child only, so they see this text only in an element that was empty.
        m_current->LinkEndChild(NewLeaf(XML_KIND_TEXT, text));
        return 1;
    }

    void ReservedC() override { COMPONENT_CALL_GUARD(); }

private:
    // Names, values and searches all pass through Narrow and Wide, so that one document holds
    // bytes of a single encoding.
    std::string Narrow(const wchar_t* text) const { return ToNarrow(text, m_utf8 != 0); }
    std::wstring Wide(const char* text) const { return ToWide(text, m_utf8 != 0); }
    TiXmlEncoding Encoding() const { return m_utf8 ? TIXML_ENCODING_UTF8 : TIXML_DEFAULT_ENCODING; }

    // Used whenever the tree is replaced, since the three pointers would otherwise lead to deleted
    // nodes.
    void EmptyCursor() { m_parent = m_current = m_child = nullptr; }

    void DropPositions()
    {
        for (std::vector<Position>& bucket : m_positions) bucket.clear();
        m_positionsMade = false;
    }
    // Drops the positions saved on subtree or on any node inside it.
    void DropPositionsIn(const TiXmlNode* subtree)
    {
        for (std::vector<Position>& bucket : m_positions)
            for (size_t i = 0; i < bucket.size();) {
                // Erasing moves the later entries down, so i advances only when nothing was
                // erased. Positions with a null node stay, as they refer to no node.
                if (bucket[i].node && IsWithin(bucket[i].node, subtree)) bucket.erase(bucket.begin() + i);
                else ++i;
            }
    }
    int BucketOf(const wchar_t* name) const
    {
        unsigned sum = 0;
        // For "ab" the sum is 97 + 98 = 195, and 195 % 7 gives bucket 6. "ba" lands there too, so
        // the callers compare the full name. Taking the bytes as unsigned keeps them from being
        // negative.
        for (unsigned char byte : Narrow(name)) sum += byte;
        return static_cast<int>(sum % POSITION_BUCKETS);
    }

    void DestroyDocument()
    {
        // Positions and cursor go first because they point into the tree deleted below. Without a
        // document this only empties them.
        DropPositions();
        EmptyCursor();
        delete m_document;
        m_document = nullptr;
    }
    // Empties the document, creating one when there is none.
    bool ResetDocument()
    {
        DropPositions();
        EmptyCursor();
        if (m_document) {
            // The old content is gone from here on, before the new text has been parsed; a load
            // that fails cannot bring it back.
            m_document->Clear();
            return true;
        }
        m_document = new (std::nothrow) TiXmlDocument;
        return m_document != nullptr;
    }

    int LoadText(const char* text)
    {
        if (!ResetDocument()) return 0;
        // A null text counts as a failed parse and ends with no document at all.
        bool parsed = text && m_document->ParseFromMemory(text);
        EmptyCursor();
        if (!parsed) {
            DestroyDocument();
            return 0;
        }
        // Without a byte order mark or a UTF-8 declaration the bytes are taken to be in the system
        // code page, so a bare <a/> sets 0. Wide and Narrow depend on this from now on.
        m_utf8 = (StartsWithBom(text) || DeclaresUtf8(m_document)) ? 1 : 0;
        return 1;
    }

    static bool IsPackedName(const wchar_t* path)
    {
        // Only the part after the last dot counts: a.XMLZ is packed, a.xmlz.bak is not.
        const wchar_t* dot = wcsrchr(path, L'.');
        if (!dot) return false;
        std::wstring extension(dot + 1);
        if (extension.size() >= MAX_PATH) return false;
        size_t first = extension.find_first_not_of(L' ');
        if (first == std::wstring::npos) return false;
        // Cuts off spaces at both ends: in " xmlz " the first other character is at 1 and the last
        // at 4, so 4 - 1 + 1 = 4 characters are kept.
        extension = extension.substr(first, extension.find_last_not_of(L' ') - first + 1);
        return _wcsicmp(extension.c_str(), L"xmlz") == 0;
    }

    int LoadPlain(const wchar_t* path)
    {
        if (!ResetDocument()) return 0;
        FILE* file = _wfopen(path, L"rb");
        bool loaded = file && m_document->LoadFile(file, TIXML_DEFAULT_ENCODING);
        unsigned char head[3] = {0, 0, 0};
        bool bom = false;
        // The tree does not tell whether the file began with a mark, so the first three bytes are
        // read again from the start. A file of three bytes or fewer is not looked at.
        if (loaded && fseek(file, 0, SEEK_END) == 0 && ftell(file) > 3 && fseek(file, 0, SEEK_SET) == 0)
            bom = fread(head, 1, 3, file) == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
        // Reached after a failed parse as well, so the file is closed on every path; it is null
        // only when it could not be opened.
        if (file) fclose(file);
        EmptyCursor();
        if (!loaded) {
            DestroyDocument();
            return 0;
        }
        m_utf8 = (bom || DeclaresUtf8(m_document)) ? 1 : 0;
        return 1;
    }

    // Through the host's unpacking component; its output is read up to the length it
    // reports (never beyond the buffer), so the text always ends where it should.
    int LoadPacked(const wchar_t* path)
    {
        TCalvioPtr<IDataUnpacker> unpacker(IDataUnpacker::COMPONENT_ID);
        if (!unpacker) return 0;
        FILE* file = _wfopen(path, L"rb");
        if (!file) return 0;
        int result = 0;
        long size = (fseek(file, 0, SEEK_END) == 0) ? ftell(file) : -1;
        // The upper bound keeps length * 2 within an int. A failed seek gives a size of -1 and is
        // refused here along with an empty file.
        if (size > 0 && size < INT_MAX / 2 && fseek(file, 0, SEEK_SET) == 0) {
            int length = static_cast<int>(size);
            std::vector<char> input, output;
            try {
                input.resize(static_cast<size_t>(length));
                // Room for twice the packed size and one byte for the terminator: 100 packed bytes
                // get a buffer of 201, and index 200 is the last one written below.
                output.assign(static_cast<size_t>(length) * 2 + 1, '\0');
            } catch (const std::bad_alloc&) {
                // Running out of memory is turned into an empty input, which the test below
                // rejects, so the file is still closed and the result is 0.
                input.clear();
            }
            if (!input.empty() && fread(input.data(), 1, input.size(), file) == input.size()) {
                char parameter[IDataUnpacker::PARAMETER_SIZE] = {0};
                // One byte less than the array is copied and the array starts as zeros, so the
                // word stays terminated even if it is cut.
                strncpy(parameter, XML_CONFIG_UNPACK_WORD, sizeof(parameter) - 1);
                int outputLength = length * 2;
                unpacker->Unpack(input.data(), length, parameter, output.data(), &outputLength);
                // The length is written by the component and used as an index next, so a value
                // outside the buffer is replaced by the full capacity.
                if (outputLength < 0 || outputLength > length * 2) outputLength = length * 2;
                output[static_cast<size_t>(outputLength)] = '\0';
                result = LoadText(output.data());
            }
        }
        fclose(file);
        return result;
    }

    // The next element child of under (the document when null) after `after` (from
    // the first when null), by name ignoring case; any element for a null name.
    TiXmlElement* NextElement(TiXmlNode* under, TiXmlNode* after, const wchar_t* name) const
    {
        if (!under) under = m_document;
        if (!under) return nullptr;
        // `after` counts only when it really lies directly below `under`; otherwise the search
        // starts at the first child. This covers a cursor on the document itself, which has no
        // parent.
        TiXmlNode* node = (after && after->Parent() == under) ? after->NextSibling() : under->FirstChild();
        for (; node; node = node->NextSibling()) {
            TiXmlElement* element = node->ToElement();
            if (!element) continue;
            // The stored name is converted for each comparison, because the tree holds bytes and
            // the caller passes wide text.
            if (!name || _wcsicmp(Wide(element->Value()).c_str(), name) == 0) return element;
        }
        return nullptr;
    }

    int NameOf(const TiXmlNode* node, bool asChild, wchar_t* buffer, int capacity) const
    {
        if (!StartOutput(buffer, capacity) || !node) return 0;
        switch (node->Type()) {
        case TiXmlNode::TINYXML_ELEMENT:
        case TiXmlNode::TINYXML_UNKNOWN:
        case TiXmlNode::TINYXML_DECLARATION: return CopyOut(Wide(node->Value()), buffer, capacity);
        case TiXmlNode::TINYXML_COMMENT: return CopyOut(L"#comment", buffer, capacity);
        case TiXmlNode::TINYXML_TEXT:
            // A CDATA section is told apart only when asked for as a child; as the current node it
            // is named #text like any other text.
            return CopyOut(asChild && node->ToText()->CDATA() ? L"#cdata-section" : L"#text", buffer, capacity);
        default: return 0;
        }
    }

    int ValueOf(const TiXmlNode* node, wchar_t* buffer, int capacity) const
    {
        if (!StartOutput(buffer, capacity) || !node) return 0;
        switch (node->Type()) {
        case TiXmlNode::TINYXML_ELEMENT: {
            // An element's value is its first child, if that is text. For <a>x<b/></a> it is "x";
            // for <a><b/>x</a> the buffer stays empty and the result is still 1.
            const TiXmlNode* first = node->FirstChild();
            if (first && first->ToText()) return CopyOut(Wide(first->Value()), buffer, capacity);
            return 1;
        }
        case TiXmlNode::TINYXML_COMMENT:
        case TiXmlNode::TINYXML_TEXT:
        case TiXmlNode::TINYXML_DECLARATION: return CopyOut(Wide(node->Value()), buffer, capacity);
        default: return 0;
        }
    }

    int AttributeOf(const TiXmlNode* node, const wchar_t* name, wchar_t* buffer, int capacity) const
    {
        if (!StartOutput(buffer, capacity)) return 0;
        const TiXmlElement* element = node ? node->ToElement() : nullptr;
        if (!element || !name) return 0;
        const char* value = element->Attribute(Narrow(name).c_str());
        // So 0 covers a missing attribute, a node that is no element and a value that does not
        // fit.
        if (!value) return 0;
        return CopyOut(Wide(value), buffer, capacity);
    }

    std::wstring Printed(const TiXmlNode* node) const
    {
        TiXmlPrinter printer;
        printer.SetIndent("    ");
        printer.SetLineBreak("\n");
        // The printer visits this node and everything below it, so one function serves the whole
        // document and a single element.
        node->Accept(&printer);
        return Wide(printer.CStr());
    }

    void FragmentTextOf(const TiXmlNode* node, wchar_t* buffer, int capacity) const
    {
        if (!StartOutput(buffer, capacity) || !node || !node->ToElement()) return;
        CopyOut(Printed(node), buffer, capacity);
    }

    int SetAttributeOn(TiXmlNode* node, const wchar_t* name, const wchar_t* text)
    {
        TiXmlElement* element = node ? node->ToElement() : nullptr;
        // an attribute without a name would be written as markup that does not read back
        if (!element || !name || !name[0]) return 0;
        // An existing attribute of that name gets the new value instead of a second entry. A null
        // text is stored as an empty value.
        element->SetAttribute(Narrow(name).c_str(), Narrow(text).c_str());
        return 1;
    }

    int AddCData(TiXmlNode* node, const wchar_t* text)
    {
        if (!node || !node->ToElement()) return 0;
        node->LinkEndChild(NewLeaf(XML_KIND_CDATA, text));
        return 1;
    }

    // The caller owns the node until it is linked into a tree, and must delete it if it is not.
    // Kinds other than comment and raw give a text node, marked as CDATA for that kind only.
    TiXmlNode* NewLeaf(int kind, const wchar_t* text) const
    {
        std::string value = Narrow(text);
        switch (kind) {
        case XML_KIND_COMMENT: return new TiXmlComment(value.c_str());
        case XML_KIND_RAW: {
            TiXmlUnknown* raw = new TiXmlUnknown;
            raw->SetValue(value.c_str());
            return raw;
        }
        default: {
            TiXmlText* node = new TiXmlText(value.c_str());
            node->SetCDATA(kind == XML_KIND_CDATA);
            return node;
        }
        }
    }

    TiXmlDeclaration* NewDeclaration(const wchar_t* version) const
    {
        // Encoding and standalone stay empty, so DeclaresUtf8 is false for a declaration made
        // here.
        return new TiXmlDeclaration(Narrow(version).c_str(), "", "");
    }

    int AddElement(const wchar_t* name, const wchar_t* text, int flags)
    {
        std::string tag = Narrow(name);
        if (tag.empty()) tag = " ";
        TiXmlElement* element = new TiXmlElement(tag.c_str());
        // Empty text adds no text node, so GetElementText returns 0 for such an element.
        if (text && text[0]) {
            TiXmlText* content = new TiXmlText(Narrow(text).c_str());
            content->SetCDATA(flags == XML_ADD_CDATA);
            element->LinkEndChild(content);
        }
        bool front = (flags & XML_ADD_FRONT) != 0;
        if (flags & XML_ADD_CHILD_LEVEL) {
            // Placing in front needs a first child to insert before; in an element without
            // children the call fails and the new element is deleted. On the cursor's own level
            // the same case appends instead.
            if (!CanHold(m_current, XML_KIND_ELEMENT) || (front && !m_current->FirstChild())) {
                delete element;
                return 0;
            }
            m_child = Place(m_current, element, front);
            return 1;
        }
        // Lets a document be built from nothing: the first element added creates it.
        if (!m_current && !m_parent && !m_document) {
            m_document = new (std::nothrow) TiXmlDocument;
            if (!m_document) {
                delete element;
                return 0;
            }
        }
        TiXmlNode* level = m_parent ? m_parent : m_document;
        if (!CanHold(level, XML_KIND_ELEMENT)) {
            delete element;
            return 0;
        }
        // The cursor must take the result of Place and not `element`, which is already deleted
        // when a copy was inserted. Without a current node the element goes to the end even if the
        // front was asked for.
        m_current = Place(level, element, front && m_current && level->FirstChild());
        m_child = nullptr;
        return 1;
    }

    // Adds element as container's last child, or as a copy before its first child.
    static TiXmlNode* Place(TiXmlNode* container, TiXmlElement* element, bool front)
    {
        if (!front) return container->LinkEndChild(element);
        TiXmlNode* copy = container->FirstChild()->InsertCloneBefore(*element);
        delete element;
        return copy;
    }

    // The new leaf becomes current, so a series of calls builds backwards: inserting x and then y
    // before c gives y, x, c. A refused leaf is deleted and the cursor stays.
    int InsertLeaf(int kind, const wchar_t* text)
    {
        TiXmlNode* node = NewLeaf(kind, text);
        TiXmlNode* placed = nullptr;
        TiXmlNode* parent = nullptr;
        if (m_current && m_current->Parent()) {
            parent = m_current->Parent();
            if (CanHold(parent, kind)) placed = m_current->InsertCloneBefore(*node);
            // Right on both paths: either a copy was inserted or nothing was.
            delete node;
        } else if (m_parent) {
            parent = m_parent;
            if (CanHold(parent, kind)) placed = parent->LinkEndChild(node);
            else delete node;
        } else {
            // Reached with no parent on either side, so the current node can only be the document
            // or null. A null container makes CanHold false and the leaf is deleted.
            TiXmlNode* container = m_current ? m_current : m_document;
            parent = m_document;
            if (CanHold(container, kind)) placed = container->LinkEndChild(node);
            else delete node;
        }
        if (!placed) return 0;
        m_parent = parent;
        m_current = placed;
        m_child = nullptr;
        return 1;
    }

    int AddFragment(const wchar_t* xml, int flags)
    {
        if (!xml) return 0;
        bool childLevel = (flags & XML_ADD_CHILD_LEVEL) != 0;
        // Child-level fragments go into the current node, the others into its parent, which makes
        // them its siblings.
        TiXmlNode* target = childLevel ? m_current : m_parent;
        std::string text = Narrow(xml);
        if (target && target->ToElement()) {
            // a trial parse first: a fragment that does not parse changes nothing
            TiXmlElement trial("trial");
            if (!trial.ParseFragment(text.c_str(), true, Encoding())) return 0;
            target->ToElement()->ParseFragment(text.c_str(), (flags & XML_ADD_FRONT) == 0, Encoding());
        } else if ((target && target->ToDocument()) || (!target && !m_current)) {
            if (!m_document) return 0;
            // Same precaution as above, with a whole document as the trial: only text that parses
            // there is added to the real one.
            TiXmlDocument trial;
            trial.Parse(text.c_str(), nullptr, Encoding());
            if (trial.Error()) return 0;
            m_document->Parse(text.c_str(), nullptr, Encoding());
            target = m_document;
        } else {
            return 0;
        }
        if (childLevel) {
            m_current = target;
            // The cursor goes to the first child of the target, whichever end the fragment was
            // added to. Appending <c/> to an element that holds <b/> leaves m_child on b.
            m_child = target->FirstChild();
        } else {
            m_current = target->FirstChild();
            m_child = nullptr;
        }
        return 1;
    }

    // Removes node (not the document) with the positions saved in it; the result is
    // its previous sibling, or null. The cursor never keeps a node of the subtree.
    TiXmlNode* RemoveAndStepBack(TiXmlNode* node)
    {
        if (!node || !node->Parent()) return nullptr;
        // Read before the removal, because RemoveChild deletes the node. The tests below walk up
        // through parents and need the subtree intact for the same reason.
        TiXmlNode* previous = node->PreviousSibling();
        DropPositionsIn(node);
        if (IsWithin(m_parent, node)) m_parent = node->Parent();
        if (IsWithin(m_current, node)) m_current = nullptr;
        if (IsWithin(m_child, node)) m_child = nullptr;
        // Deletes the whole subtree. From here on neither the cursor nor a saved position points
        // into it, and the caller sets its own pointer from the result.
        node->Parent()->RemoveChild(node);
        return previous;
    }

    // None of the three is owned; they point into m_document or are null. Normally m_current lies
    // directly below m_parent and m_child directly below m_current.
    TiXmlNode* m_parent = nullptr;
    TiXmlNode* m_current = nullptr;
    TiXmlNode* m_child = nullptr;
    // Owned; null until a load succeeds or a first element is added, and null again after a failed
    // load.
    TiXmlDocument* m_document = nullptr;
    std::vector<Position> m_positions[POSITION_BUCKETS];
    // Lets RestorePosition return early when nothing has been saved since the positions were last
    // dropped as a whole.
    bool m_positionsMade = false;
    // Starts at 1, so a document built without loading holds UTF-8.
    int m_utf8 = 1;
};

IComponent* CreateXmlConfig()
{
    // A failed allocation gives null instead of an exception, and the cast keeps it null.
    return static_cast<IXmlConfig*>(new (std::nothrow) CXmlConfig);
}

}  // namespace

LW_REGISTER_COMPONENT(CXmlConfig, XML_CONFIG_COMPONENT_ID, &CreateXmlConfig);
