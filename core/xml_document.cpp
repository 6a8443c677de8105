/*
 * Loads an XML file into a Xerces DOM tree, or starts an empty one, gives access to its elements
 * and attributes, and writes it back. open picks between parse and createEmpty; the destructor
 * writes the tree when the save flag is set, releases it, shuts the library down and then shows
 * the collected errors. Failures from the library are mostly turned into texts by addError, which
 * also clears m_ok. m_document is null whenever loading or creating failed, and the lookups accept
 * null nodes, so calls can be chained from root without a test at each step.
 */
#include "core/xml_document.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <xercesc/framework/LocalFileFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "core/data_files.h"
#include "core/scene_utilities.h"
#include "kvo/files.h"

using namespace xercesc;

namespace {

// Stands in for whatever has no valid counterpart on the other side, such as a lone surrogate, so
// a conversion never fails.
constexpr char16_t kReplacementChar = 0xFFFD;

// Host wide text (UTF-32) to the library's UTF-16.
std::u16string toUtf16(const std::wstring& s) {
    std::u16string out;
    out.reserve(s.size());
    for (wchar_t wc : s) {
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c >= 0xD800 && c <= 0xDFFF)
            out += kReplacementChar;
        else if (c < 0x10000)
            out += static_cast<char16_t>(c);
        else if (c <= 0x10FFFF) {
            // Code points above 0xFFFF become a surrogate pair: 0x1F600 gives v = 0xF600, so
            // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            const uint32_t v = c - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else
            out += kReplacementChar;
    }
    return out;
}

KVO::CString intText(int64_t value) { return KVO::CValue(value).GetAsText(); }

// The library reports every parse error here; the parser counts them and the
// document records the count. Nothing is thrown, so a fatal error ends the
// parse with a count instead of an exception.
class CountingErrorHandler : public ErrorHandler {
public:
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException&) override {}
    void fatalError(const SAXParseException&) override {}
    void resetErrors() override {}
};

// Appends to bytes, and on a read error leaves there what had been read so far, so the content
// counts only when the result is true.
bool readFileBytes(const KVO::CString& path, std::string& bytes) {
    std::FILE* f = KVO::Files::Open(path, "rb");
    if (!f)
        return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    // The error state has to be read before fclose ends the stream.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return !failed;
}

const KVO::CString kWriteErrorPrefix = L"DOM Exception Writing ";
const KVO::CString kReports = L"\n reports: \n";

}  // namespace

// ---------------------------------------------------------------- XmlString
XmlString::XmlString(const KVO::CString& text) : m_text(toUtf16(text.Wide())) {}

// The bytes are taken as UTF-8. A null pointer is kept apart from an empty text through m_null.
XmlString::XmlString(const char* text) : m_null(text == nullptr) {
    if (text)
        m_text = toUtf16(KVO::CString::FromUtf8(text).Wide());
}

KVO::CString xmlToString(const XMLCh* text) {
    std::wstring out;
    if (!text)
        return KVO::CString();
    for (const XMLCh* p = text; *p; ++p) {
        const uint32_t c = static_cast<uint32_t>(*p);
        // Joins a surrogate pair, the reverse of toUtf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400
        // + 0x200 = 0x1F600. Looking at p[1] stays within the text, because at worst it is the
        // terminating zero, which is no low surrogate.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00));
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF)
            out += static_cast<wchar_t>(kReplacementChar);
        else
            out += static_cast<wchar_t>(c);
    }
    return KVO::CString(out);
}

// ---------------------------------------------------------------- lifecycle
XmlDocument::XmlDocument(const KVO::CString& path, bool load, bool save) { open(path, load, save); }

// The order matters: the tree is written while it exists, released while the library is still up,
// and the errors come last so that a failed write is among them. A file that did not parse left no
// document and is therefore not overwritten.
XmlDocument::~XmlDocument() {
    if (m_saveFlag && m_document)
        writeRecordingFailure();
    if (m_document) {
        try {
            m_document->release();
        } catch (...) {}
        m_document = nullptr;
    }
    // Balances the one successful Initialize of this object. Xerces counts these calls, so other
    // documents that are open at the time keep the library alive.
    if (m_initialised) {
        XMLPlatformUtils::Terminate();
        m_initialised = false;
    }
    // Only documents opened with load show their errors; one opened just for saving stays silent
    // here.
    if (m_loadFlag)
        reportErrors();
}

// Lets no exception out, since the destructor calls it. Whatever was thrown, written stays false
// and one error is recorded.
bool XmlDocument::writeRecordingFailure() {
    bool written = false;
    try {
        written = writeFile(m_path);
    } catch (const XMLException&) {
    } catch (const DOMException&) {
    } catch (const OutOfMemoryException&) {
    } catch (...) {}
    if (!written)
        addError(kWriteErrorPrefix + m_path + kReports);
    return written;
}

bool XmlDocument::saveNow() {
    if (!m_document)
        return false;
    // Cleared before the attempt, so the destructor does not write the file again, even when this
    // save fails.
    m_saveFlag = false;
    // The process id keeps two hosts saving to one folder apart.
    const KVO::CString finalPath = m_path;
    // Saving "a.xml" in process 4711 goes through "a.xml.4711.part". It lies in the same folder so
    // that rename stays within one file system and replaces the old file in one step; until then
    // the old content is intact.
    const KVO::CString temporary = m_path + L"." + KVO::CString(std::to_wstring(getpid())) + L".part";
    // writeRecordingFailure takes its target from m_path, so the path is swapped for the call and
    // put back right after. An error from that write therefore names the temporary file.
    m_path = temporary;
    bool written = writeRecordingFailure();
    m_path = finalPath;
    const std::string temporaryPath = KVO::Files::NativePath(temporary);
    if (written && std::rename(temporaryPath.c_str(), KVO::Files::NativePath(finalPath).c_str()) != 0) {
        written = false;
        addError(kWriteErrorPrefix + finalPath + kReports);
    }
    // Leaves no partial file behind, whether the write or the rename failed.
    if (!written)
        std::remove(temporaryPath.c_str());
    return written;
}

// An existing file is parsed when load is set. Otherwise save starts an empty tree, which with
// load off means that an existing file will be replaced. With load alone, a missing file gives no
// document and no error. A failed parse does not fall through to an empty tree, as that would
// later overwrite the file.
void XmlDocument::open(const KVO::CString& path, bool load, bool save) {
    m_path = path;
    m_loadFlag = load;
    m_saveFlag = save;
    m_ok = true;
    if (load && fileExists(path))
        parse();
    else if (save)
        createEmpty();
}

void XmlDocument::addError(const KVO::CString& text) {
    m_errors.Add(text);
    m_ok = false;
}

// Does nothing when already initialised, so that the single Terminate in the destructor stays
// enough.
void XmlDocument::initialiseLibrary() {
    if (m_initialised)
        return;
    try {
        XMLPlatformUtils::Initialize(XMLUni::fgXercescDefaultLocale);
        m_initialised = true;
    } catch (const XMLException& e) {
        addError(KVO::CString(L"XML library initialisation failed for ") + m_path + kReports +
                 xmlToString(e.getMessage()));
    } catch (...) {
        addError(KVO::CString(L"XML library initialisation failed for ") + m_path);
    }
}

void XmlDocument::parse() {
    // Repeats the test made in open, so a file that disappeared in between is reported as not
    // found.
    if (!fileExists(m_path)) {
        addError(KVO::CString(L"File Not found: ") + m_path);
        return;
    }
    // Set anew because the adoption below depends on it: an error recorded during this parse keeps
    // the tree from being taken.
    m_ok = true;
    initialiseLibrary();
    if (!m_initialised)
        return;

    const KVO::CString exceptionText = KVO::CString(L"An Exception parsing ") + m_path;
    std::string bytes;
    if (!readFileBytes(m_path, bytes)) {
        addError(exceptionText);
        return;
    }

    const KVO::CString domPrefix = KVO::CString(L"DOM Exception parsing ") + m_path + kReports;
    // Both objects are declared outside the try block so that they outlive the parser, which keeps
    // pointers to them without owning them.
    CountingErrorHandler handler;
    SecurityManager security;  // caps entity expansion
    try {
        XercesDOMParser parser;
        // Val_Auto validates only a document that brings a grammar. Its validity errors then enter
        // the count below and reject the file just as syntax errors do.
        parser.setValidationScheme(XercesDOMParser::Val_Auto);
        parser.setDoNamespaces(false);
        parser.setDoSchema(false);
        // Entity references are replaced by their text, so an element's
        // value is always its leading text node.
        parser.setCreateEntityReferenceNodes(false);
        // The plug-in's files name no external DTD or entity: never fetch one.
        parser.setDisableDefaultEntityResolution(true);
        parser.setSecurityManager(&security);
        parser.setErrorHandler(&handler);

        // The source only refers to the bytes (the final false means it does not adopt them), so
        // bytes must stay unchanged until the parse ends. The path serves as the document's system
        // id.
        const XmlString systemId(m_path);
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), systemId.unicode(),
                                 false);
        parser.parse(source);

        // The parser may have built a tree in spite of errors, but a single counted error is
        // enough to refuse it.
        const XMLSize_t count = parser.getErrorCount();
        if (count != 0)
            addError(KVO::CString(L"Parsing ") + m_path + L" error count: " + intText(static_cast<int64_t>(count)));
        // Takes the tree out of the parser, which would otherwise free it on leaving this block.
        // From here on the document must be released by this object.
        if (m_ok)
            m_document = parser.adoptDocument();
    } catch (const DOMException& e) {
        // The exception may carry no message; its numeric code is then shown instead.
        const XMLCh* message = e.getMessage();
        addError(domPrefix + (message && *message ? xmlToString(message) : intText(e.code)));
    } catch (const XMLException& e) {
        addError(domPrefix + xmlToString(e.getMessage()));
    } catch (const SAXParseException&) {
        addError(exceptionText);
    } catch (const OutOfMemoryException&) {
        addError(exceptionText);
    } catch (...) {
        addError(exceptionText);
    }
}

// Reached only when the document is to be saved, which is why a failure is recorded as a writing
// error.
void XmlDocument::createEmpty() {
    initialiseLibrary();
    if (!m_initialised)
        return;
    try {
        m_document = createDocument();
    } catch (...) {
        m_document = nullptr;
    }
    if (!m_document)
        addError(kWriteErrorPrefix + m_path + kReports);
}

// The new tree already has its "ROOT" element, so root is non-null right after creation and
// elements can be added at once.
DOMDocument* XmlDocument::createDocument() {
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(XmlString(L"Core").unicode());
    if (!impl)
        return nullptr;
    return impl->createDocument(nullptr, XmlString(L"ROOT").unicode(), nullptr);
}

bool XmlDocument::writeFile(const KVO::CString& path) {
    if (!m_document)
        return true;  // nothing to write
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(XmlString(L"Core").unicode());
    if (!impl)
        return false;
    // These library objects must be freed with their release method, not with delete, so the
    // pointers get it as their deleter.
    auto release = [](auto* p) {
        if (p)
            p->release();
    };
    std::unique_ptr<DOMLSSerializer, decltype(release)> writer(impl->createLSSerializer(), release);
    std::unique_ptr<DOMLSOutput, decltype(release)> output(impl->createLSOutput(), release);
    if (!writer || !output)
        return false;
    // setParameter throws for a setting the serializer does not support, hence the question first.
    // Pretty printing puts line breaks and indentation between elements, which a later load can
    // return as text nodes; the child lookups therefore skip everything that is not an element.
    DOMConfiguration* config = writer->getDomConfig();
    if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true))
        config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
    // The byte-order mark written here is the one isXmlFile steps over.
    if (config->canSetParameter(XMLUni::fgDOMWRTBOM, true))
        config->setParameter(XMLUni::fgDOMWRTBOM, true);

    // Replaces the file; closed when the target goes out of scope.
    LocalFileFormatTarget target(KVO::Files::NativePath(path).c_str());
    output->setByteStream(&target);
    // Always 8-bit text: a loaded document would otherwise be written back
    // in whatever encoding its file declared, which for some (UTF-7) does
    // not even read back the same.
    const XmlString utf8(L"UTF-8");
    output->setEncoding(utf8.unicode());
    const bool written = writer->write(m_document, output.get());
    // Pushes out the buffered bytes while an exception can still reach writeRecordingFailure and
    // count as a failed write.
    target.flush();
    return written;
}

// Joins all collected errors into one message, so the user gets a single warning per document.
void XmlDocument::reportErrors() const {
    if (m_errors.GetCount() == 0)
        return;
    KVO::CString text = KVO::CString(L"Errors occured while loading the following file : \n") + m_path + L"\n\n";
    for (const KVO::CString& error : m_errors)
        text += KVO::CString(L"Error : ") + error + L"\n";
    warnUser(text);
}

DOMElement* XmlDocument::root() const { return m_document ? m_document->getDocumentElement() : nullptr; }

// ---------------------------------------------------------------- reading
DOMElement* XmlDocument::findChildElement(const DOMNode* node, const KVO::CString& name) const {
    if (!node)
        return nullptr;
    // Converted once, before the loop. The comparison is exact, including case, covers direct
    // children only, and the first of several equal names wins.
    const XmlString wanted(name);
    for (DOMNode* c = node->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == DOMNode::ELEMENT_NODE && XMLString::equals(c->getNodeName(), wanted.unicode()))
            return static_cast<DOMElement*>(c);
    return nullptr;
}

DOMElement* XmlDocument::getChildElement(const DOMNode* node, int32_t index) const {
    if (!node || index < 0)
        return nullptr;
    // The index counts elements from 0 and ignores other nodes: in "<a/>text<b/>" index 1 is b.
    // The decrement stands behind the type test, so it runs for elements only.
    for (DOMNode* c = node->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == DOMNode::ELEMENT_NODE && index-- == 0)
            return static_cast<DOMElement*>(c);
    return nullptr;
}

// Counts the same nodes as getChildElement, so indices from 0 to the count minus 1 are valid
// there.
int32_t XmlDocument::countChildElements(const DOMNode* node) const {
    int32_t n = 0;
    if (node)
        for (DOMNode* c = node->getFirstChild(); c; c = c->getNextSibling())
            if (c->getNodeType() == DOMNode::ELEMENT_NODE)
                ++n;
    return n;
}

KVO::CString XmlDocument::getNodeName(const DOMNode* node) const {
    return node ? xmlToString(node->getNodeName()) : KVO::CString();
}

KVO::CString XmlDocument::getElementText(const DOMNode* element) const {
    // Only a leading text node counts: "<k>ab<i/>cd</k>" gives "ab", and an element that begins
    // with a comment or another element gives an empty text.
    const DOMNode* first = element ? element->getFirstChild() : nullptr;
    if (first && first->getNodeType() == DOMNode::TEXT_NODE)
        return xmlToString(first->getNodeValue());
    return KVO::CString();
}

// A missing child is an error, but a child without leading text is not: the result is true and out
// keeps its value, so a caller can preset a default.
bool XmlDocument::readChildText(const DOMNode* element, const KVO::CString& name, KVO::CString& out) {
    const DOMElement* child = findChildElement(element, name);
    if (!child) {
        addError(KVO::CString(L"DOMElement : <") + name + L"> not found under : " + getNodeName(element));
        return false;
    }
    const DOMNode* first = child->getFirstChild();
    if (first && first->getNodeType() == DOMNode::TEXT_NODE)
        out = xmlToString(first->getNodeValue());
    return true;
}

// Unlike a child without text, an empty attribute does overwrite out. A missing one records an
// error and leaves out alone.
bool XmlDocument::readAttribute(const DOMNode* element, const KVO::CString& name, KVO::CString& out) {
    const DOMNamedNodeMap* attributes = element ? element->getAttributes() : nullptr;
    const DOMNode* attribute = attributes ? attributes->getNamedItem(XmlString(name).unicode()) : nullptr;
    if (!attribute) {
        addError(KVO::CString(L"Atribute : <") + name + L"> not found under : " + getNodeName(element));
        return false;
    }
    out = xmlToString(attribute->getNodeValue());
    return true;
}

bool XmlDocument::readTransformationAttribute(const DOMNode* element, const KVO::CString& name,
                                              KVO::MATH::CTransformation& out) {
    KVO::CString text;
    if (!readAttribute(element, name, text))
        return false;
    // Expects axis, angle and translation, as in "0,0,1,1.5,10,20,30": axis (0,0,1), angle 1.5,
    // translation (10,20,30). With any other number of parts, out is not touched.
    const KVO::CStringArray parts = text.Split(L",");
    if (parts.GetCount() != 7) {
        addError(KVO::CString(L"Error reading CTransformation Attribute : <") + name + L"> not found under : " +
                 getNodeName(element));
        return false;
    }
    double v[7];
    for (int32_t i = 0; i < 7; ++i)
        v[i] = static_cast<double>(KVO::CValue(parts[i]));
    out.SetTranslationFromValues(v[4], v[5], v[6]);
    out.SetRotationFromAxisAngle(KVO::MATH::CVector3(v[0], v[1], v[2]), v[3]);
    return true;
}

// ---------------------------------------------------------------- editing
DOMElement* XmlDocument::addElement(DOMNode* parent, const KVO::CString& name) {
    // Without a document or a parent the result is null and no error is recorded, so a chain of
    // additions can run on after an earlier failure.
    if (!m_document || !parent)
        return nullptr;
    // createElement throws when the name is not a valid XML name, for instance one with a blank in
    // it; that becomes a recorded error and a null result.
    try {
        DOMElement* element = m_document->createElement(XmlString(name).unicode());
        parent->appendChild(element);
        return element;
    } catch (const DOMException& e) {
        addError(kWriteErrorPrefix + m_path + kReports + xmlToString(e.getMessage()));
    } catch (...) {
        addError(kWriteErrorPrefix + m_path + kReports);
    }
    return nullptr;
}

DOMElement* XmlDocument::addTextElement(DOMNode* parent, const KVO::CString& name, const KVO::CString& text) {
    // A non-null element implies a document, since addElement checks for one, so m_document needs
    // no test of its own here.
    DOMElement* element = addElement(parent, name);
    if (element)
        element->appendChild(m_document->createTextNode(XmlString(text).unicode()));
    return element;
}

void XmlDocument::setElementText(DOMNode* element, const KVO::CString& text) {
    if (!m_document || !element)
        return;
    // Changes only a leading text node, the one getElementText reads, or adds one to an empty
    // element. If the first child is anything else, the element stays as it is and no error is
    // recorded.
    DOMNode* first = element->getFirstChild();
    try {
        if (!first)
            element->appendChild(m_document->createTextNode(XmlString(text).unicode()));
        else if (first->getNodeType() == DOMNode::TEXT_NODE)
            first->setNodeValue(XmlString(text).unicode());
    } catch (const DOMException& e) {
        addError(kWriteErrorPrefix + m_path + kReports + xmlToString(e.getMessage()));
    }
}

void XmlDocument::setElementAttribute(DOMElement* element, const KVO::CString& name, const KVO::CString& value) {
    if (!element)
        return;
    // An attribute that already exists gets the new value; an invalid name throws and is recorded.
    try {
        element->setAttribute(XmlString(name).unicode(), XmlString(value).unicode());
    } catch (const DOMException& e) {
        addError(kWriteErrorPrefix + m_path + kReports + xmlToString(e.getMessage()));
    }
}

void XmlDocument::writeTransformationAttribute(DOMElement* element, const KVO::CString& name,
                                               const KVO::MATH::CTransformation& t) {
    // Writes the form that readTransformationAttribute splits again. That needs exactly seven
    // parts, so the text of each vector has to supply three of them, separated by commas. Scaling
    // is not stored.
    double angle = 0.0;
    const KVO::MATH::CVector3 axis = t.GetRotation().GetAxisAngle(angle);
    const KVO::CString text = KVO::CValue(axis).GetAsText() + L"," + KVO::CValue(angle).GetAsText() + L"," +
                              KVO::CValue(t.GetTranslation()).GetAsText();
    setElementAttribute(element, name, text);
}

DOMElement* XmlDocument::writeParameter(DOMNode* parent, const KVO::Parameter& parameter) {
    // The script name becomes the element name, by which loadCustomProperty finds the parameter
    // again. If it is not a valid XML name, nothing is added and the result is null.
    DOMElement* element = addTextElement(parent, parameter.GetScriptName(), parameter.GetValue().GetAsText());
    if (!element)
        return nullptr;
    setElementAttribute(element, L"Capabilities", intText(parameter.GetCapabilities()));
    setElementAttribute(element, L"Name", parameter.GetName());
    setElementAttribute(element, L"Description", parameter.GetDescription());
    setElementAttribute(element, L"DataType", intText(static_cast<int32_t>(parameter.GetValueType())));
    return element;
}

DOMElement* XmlDocument::writeCustomProperty(DOMNode* parent, const KVO::ProjectItem& property,
                                             const KVO::CString& section) {
    DOMElement* element = addElement(parent, section);
    if (!element)
        return nullptr;
    // A parameter that cannot be written only records its error; the remaining ones still follow.
    for (const KVO::CRef& ref : property.GetParameters())
        writeParameter(element, KVO::Parameter(ref));
    return element;
}

void XmlDocument::loadCustomProperty(const DOMNode* element, const KVO::ProjectItem& property) {
    if (!element)
        return;
    for (const DOMNode* c = element->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() != DOMNode::ELEMENT_NODE)
            continue;
        // The file decides what is set: an element whose name gives no valid parameter is skipped,
        // and a parameter without an element keeps its value.
        KVO::Parameter parameter = property.GetParameter(getNodeName(c));
        if (parameter.IsValid())
            setParameterFromElement(c, parameter);
    }
}

void XmlDocument::setParameterFromElement(const DOMNode* element, KVO::Parameter& parameter) {
    // The value is handed over as text; the DataType attribute that writeParameter stores is not
    // consulted. An element without leading text passes an empty text.
    parameter.PutValue(KVO::CValue(getElementText(element)));
}

// ---------------------------------------------------------------- isXmlFile
bool isXmlFile(const KVO::CString& path) {
    std::FILE* f = KVO::Files::Open(path, "rb");
    if (!f)
        return false;
    // Eight bytes are just enough for the three of the byte-order mark and the five of "<?xml".
    unsigned char head[8] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    size_t start = 0;
    if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
        start = 3;  // UTF-8 byte-order mark, as the plug-in's writer puts it
    static const char kXmlStart[] = "<?xml";
    // Rejects files too short to hold the declaration. The subtraction cannot wrap, because start
    // is 3 only when at least three bytes were read.
    if (n - start < 5)
        return false;
    for (size_t i = 0; i < 5; ++i)
        if (head[start + i] != static_cast<unsigned char>(kXmlStart[i]))
            return false;
    return true;
}
