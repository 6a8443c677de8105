/*
 * Keeps settings as a three-level XML tree: ROOT, sections, and keys whose text is the value.
 * Opening the file is followed by a check of the whole tree, which ends with either the layout
 * whitespace removed or the document dropped. Reads and writes then meet in getSectionElement,
 * which creates what is missing, so even a read can change the tree. When no element can be had,
 * reads give the caller's default and writes do nothing. The integer functions are a layer of text
 * conversion over getString and setString.
 */
#include "core/settings.h"

#include <string>

#include "core/data_files.h"
#include "kvo/application.h"

KVO::CString settingsFilePath() { return KVO::Application().GetInstallationPath(KVO::kvUserPath) + L"/TAVRO.ini"; }

namespace {

using xercesc::DOMNode;

bool isWhitespaceText(const DOMNode* node) {
    if (node->getNodeType() != DOMNode::TEXT_NODE)
        return false;
    // An absent or empty node value skips the loop and counts as whitespace.
    for (const XMLCh* c = node->getNodeValue(); c && *c; ++c)
        if (*c != u' ' && *c != u'\t' && *c != u'\n' && *c != u'\r')
            return false;
    return true;
}

// A name out of the file, cut short for a message.
KVO::CString shortName(const DOMNode* node) {
    const KVO::CString name = xmlToString(node->getNodeName());
    // A name of 40 characters stays whole; one of 41 becomes its first 40 plus the dots.
    return name.Length() > 40 ? name.GetSubString(0, 40) + L"..." : name;
}

// Why the children of parent (ROOT or a section) are not elements without
// attributes and whitespace; empty when they are.
KVO::CString childrenFault(const DOMNode* parent, const KVO::CString& where) {
    for (const DOMNode* c = parent->getFirstChild(); c; c = c->getNextSibling()) {
        if (isWhitespaceText(c))
            continue;
        // Comment and CDATA nodes are faults too, so one comment between two keys is enough to
        // have the whole file refused.
        if (c->getNodeType() != DOMNode::ELEMENT_NODE)
            return KVO::CString(L"something other than elements in ") + where;
        if (c->hasAttributes())
            return KVO::CString(L"attributes on ") + where + L"/" + shortName(c);
    }
    return KVO::CString();
}

// Why the document does not hold sections of keys; empty when it does. Only
// three levels are ever looked at, so any nesting costs one pass.
KVO::CString settingsShapeFault(const xercesc::DOMDocument* document) {
    const DOMNode* root = nullptr;
    for (const DOMNode* c = document->getFirstChild(); c; c = c->getNextSibling()) {
        // A document type declaration or a comment beside ROOT also ends here.
        if (c->getNodeType() != DOMNode::ELEMENT_NODE || root)
            return L"something other than the one element ROOT in the document";
        root = c;
    }
    if (!root || xmlToString(root->getNodeName()) != L"ROOT" || root->hasAttributes())
        return L"no element ROOT without attributes at its top";
    KVO::CString fault = childrenFault(root, L"ROOT");
    for (const DOMNode* section = root->getFirstChild(); section && fault.IsEmpty();
         section = section->getNextSibling()) {
        if (section->getNodeType() != DOMNode::ELEMENT_NODE)
            continue;
        const KVO::CString where = KVO::CString(L"ROOT/") + shortName(section);
        fault = childrenFault(section, where);
        for (const DOMNode* key = section->getFirstChild(); key && fault.IsEmpty(); key = key->getNextSibling()) {
            if (key->getNodeType() != DOMNode::ELEMENT_NODE)
                continue;
            // A key without children passes. Its attributes were already refused by childrenFault
            // on the section.
            for (const DOMNode* v = key->getFirstChild(); v && fault.IsEmpty(); v = v->getNextSibling())
                if (v->getNodeType() != DOMNode::TEXT_NODE)
                    fault = KVO::CString(L"something other than text in the key ") + where + L"/" + shortName(key);
        }
    }
    return fault;
}

void removeWhitespaceChildren(DOMNode* parent) {
    for (DOMNode* c = parent->getFirstChild(); c;) {
        // The sibling is fetched first because release() frees the removed node. removeChild only
        // detaches it.
        DOMNode* next = c->getNextSibling();
        if (isWhitespaceText(c))
            parent->removeChild(c)->release();
        c = next;
    }
}

}  // namespace

XmlDocument XmlDocument::openSettings() { return XmlDocument(settingsFilePath(), SettingsFile{}); }

// The shape check has to follow open, since it works on the parsed m_document and returns at once
// when that is null.
XmlDocument::XmlDocument(const KVO::CString& path, SettingsFile) {
    open(path, true, true);
    keepOnlySettingsShape();
}

void XmlDocument::keepOnlySettingsShape() {
    if (!m_document)
        return;
    const KVO::CString fault = settingsShapeFault(m_document);
    if (fault.IsEmpty()) {
        DOMNode* r = root();
        removeWhitespaceChildren(r);
        for (DOMNode* section = r->getFirstChild(); section; section = section->getNextSibling())
            removeWhitespaceChildren(section);
        // getString reads only a key's first child, so a value split over several text nodes would
        // come back cut short.
        r->normalize();  // a key's text in one node
        return;
    }
    m_document->release();
    m_document = nullptr;
    addError(KVO::CString(L"The settings file holds more than sections of keys (") + fault +
             L"); the defaults are used and the file is left as it is.");
}

xercesc::DOMElement* XmlDocument::getSectionElement(const KVO::CString& section, const KVO::CString& key) {
    xercesc::DOMElement* r = root();
    if (!r)
        return nullptr;
    xercesc::DOMElement* s = findChildElement(r, section);
    if (!s)
        s = addElement(r, section);
    if (!s)
        return nullptr;
    xercesc::DOMElement* k = findChildElement(s, key);
    if (!k)
        k = addElement(s, key);
    return k;
}

// A key without text, whether just created or already there but empty, is filled with the default.
// Text made only of spaces is returned as it stands.
KVO::CString XmlDocument::getString(const KVO::CString& section, const KVO::CString& key,
                                    const KVO::CString& defaultValue) {
    xercesc::DOMElement* e = getSectionElement(section, key);
    if (!e)
        return defaultValue;
    const xercesc::DOMNode* first = e->getFirstChild();
    if (first && first->getNodeType() == xercesc::DOMNode::TEXT_NODE)
        return xmlToString(first->getNodeValue());
    setElementText(e, defaultValue);
    return defaultValue;
}

void XmlDocument::setString(const KVO::CString& section, const KVO::CString& key, const KVO::CString& value) {
    // In this one section the text read back can differ from the value passed in.
    const KVO::CString stored = section == kSettingsFilePaths ? getDirectoryPart(value) : value;
    xercesc::DOMElement* e = getSectionElement(section, key);
    if (e)
        setElementText(e, stored);
}

// Unusable text yields defaultValue but stays in the tree unchanged. The default itself is
// returned without a range check.
int32_t readIniInt(XmlDocument& settings, const KVO::CString& section, const KVO::CString& key, int32_t defaultValue,
                   int32_t lowest, int32_t highest) {
    const std::wstring text = settings.getString(section, key, KVO::CString(std::to_wstring(defaultValue))).Wide();
    // The whole text must be the number: "12abc", "", "1e3" and overflowing
    // values are a damaged setting.
    size_t begin = 0;
    while (begin < text.size() && (text[begin] == L' ' || text[begin] == L'\t'))
        ++begin;
    size_t end = text.size();
    while (end > begin && (text[end - 1] == L' ' || text[end - 1] == L'\t'))
        --end;
    if (begin == end)
        return defaultValue;
    size_t i = begin;
    const bool negative = text[i] == L'-';
    if (text[i] == L'-' || text[i] == L'+')
        ++i;
    if (i == end)
        return defaultValue;
    int64_t value = 0;
    for (; i < end; ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return defaultValue;
        value = value * 10 + (text[i] - L'0');
        // Testing after each digit keeps value far below the int64_t limit. The extra 1 lets
        // "-2147483648" through; a positive 2147483648 also passes here but fails the range test
        // below.
        if (value > int64_t(INT32_MAX) + 1)
            return defaultValue;
    }
    if (negative)
        value = -value;
    // Values out of range are replaced, not clamped: with bounds 0 to 10, "15" gives the default,
    // not 10. Passing this test also makes the cast lossless.
    if (value < lowest || value > highest)
        return defaultValue;
    return static_cast<int32_t>(value);
}

// No bounds apply here; a value outside those later given to readIniInt is stored but reads back
// as the default.
void writeIniInt(XmlDocument& settings, const KVO::CString& section, const KVO::CString& key, int32_t value) {
    settings.setString(section, key, KVO::CString(std::to_wstring(value)));
}
