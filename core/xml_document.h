// XmlDocument: one XML file of the plug-in (the settings file,
// normalized-motion files, adjustment presets) held as a DOM tree of the
// Xerces-C library.
//
// - A reader builds it with load set: the file is parsed when it exists. A
//   missing file gives no tree and no error (ok stays true), so readers test
//   document() (or isOk()) before they navigate.
// - A writer builds it with save set: when the file is not loaded, an empty
//   document with the root element "ROOT" is created. The destructor writes
//   the tree to the path (pretty-printed, with a byte-order mark when the
//   library's writer offers them). The settings file sets both.
// - Nothing is thrown to the caller: parser and DOM exceptions become error
//   texts in errors(), each clearing ok. A document opened for loading shows
//   its collected errors in one warning when it is destroyed.
// - Texts cross between host strings and the library's UTF-16 through their
//   8-bit (UTF-8) form.
// - A document that parsed or created a tree initialised the library and
//   terminates it when destroyed; the two always pair up.
//
// The settings accessors (openSettings, getSectionElement, getString,
// setString) are members of this class; they are declared here and built
// with the settings file (core/settings.h).
#pragma once

#include <cstdint>
#include <string>
#include <xercesc/dom/DOM.hpp>

#include "kvo/math.h"
#include "kvo/parameter.h"
#include "kvo/value.h"

// One text in the library's wide form, for as long as the holder lives.
class XmlString {
public:
    explicit XmlString(const KVO::CString& text);
    // An 8-bit (UTF-8) text; a null input gives a null unicode().
    explicit XmlString(const char* text);
    XmlString(const XmlString&) = delete;
    XmlString& operator=(const XmlString&) = delete;

    const XMLCh* unicode() const { return m_null ? nullptr : m_text.c_str(); }

private:
    std::u16string m_text;
    bool m_null = false;
};

// The library's text as a host string; empty for null.
KVO::CString xmlToString(const XMLCh* text);

class XmlDocument {
public:
    XmlDocument(const KVO::CString& path, bool load, bool save);
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // The settings document "TAVRO.ini" in the host's installation path of
    // kind 1, opened for loading and saving: parsed when it exists, created
    // empty otherwise; rewritten as a whole when destroyed.
    static XmlDocument openSettings();

    xercesc::DOMDocument* document() const { return m_document; }
    // The document element ("ROOT"); null without a tree.
    xercesc::DOMElement* root() const;
    const KVO::CString& path() const { return m_path; }
    bool isOk() const { return m_ok; }
    const KVO::CStringArray& errors() const { return m_errors; }

    // Writes the tree now, for writers that must know whether the file was
    // written: into a temporary file beside the path, then renamed over the
    // path, so that the path holds either the whole new file or what it held
    // before. The destructor then writes nothing. False, with the temporary
    // removed and the failure recorded in errors(), when there is no tree or
    // the file cannot be written.
    bool saveNow();

    // ------------------------------------------------------------ reading
    // Names compare exactly, case included. A null node gives null, 0 or an
    // empty text.
    // The first element child of node with that tag name.
    xercesc::DOMElement* findChildElement(const xercesc::DOMNode* node, const KVO::CString& name) const;
    // The index-th element child of node (element nodes only, from 0).
    xercesc::DOMElement* getChildElement(const xercesc::DOMNode* node, int32_t index) const;
    int32_t countChildElements(const xercesc::DOMNode* node) const;
    KVO::CString getNodeName(const xercesc::DOMNode* node) const;
    // The data of the element's first child when that is a text node; empty
    // otherwise.
    KVO::CString getElementText(const xercesc::DOMNode* element) const;
    // The text of the child element name into out (out unchanged when the
    // child has no leading text). A missing child records
    // "DOMElement : <name> not found under : <element>" and returns false.
    bool readChildText(const xercesc::DOMNode* element, const KVO::CString& name, KVO::CString& out);
    // The attribute's value into out. A missing attribute records
    // "Atribute : <name> not found under : <element>" and returns false.
    bool readAttribute(const xercesc::DOMNode* element, const KVO::CString& name, KVO::CString& out);
    // An attribute of seven comma-separated numbers ax,ay,az,angle,tx,ty,tz
    // (rotation axis, angle in radians, translation) into out's rotation and
    // translation; out's scaling is not touched. Any other count records
    // "Error reading CTransformation Attribute : <name> not found under : ..."
    // and returns false.
    bool readTransformationAttribute(const xercesc::DOMNode* element, const KVO::CString& name,
                                     KVO::MATH::CTransformation& out);

    // ------------------------------------------------------------ editing
    // Without a tree (or with a null parent) nothing is added and null is
    // returned. A name the library refuses records an error and gives null.
    xercesc::DOMElement* addElement(xercesc::DOMNode* parent, const KVO::CString& name);
    // addElement plus a text child holding text.
    xercesc::DOMElement* addTextElement(xercesc::DOMNode* parent, const KVO::CString& name, const KVO::CString& text);
    // Replaces the data of a leading text child, or appends a text child to
    // an element without children; an element whose first child is of
    // another kind is left as it is.
    void setElementText(xercesc::DOMNode* element, const KVO::CString& text);
    void setElementAttribute(xercesc::DOMElement* element, const KVO::CString& name, const KVO::CString& value);
    // The seven-number text form that readTransformationAttribute reads.
    void writeTransformationAttribute(xercesc::DOMElement* element, const KVO::CString& name,
                                      const KVO::MATH::CTransformation& t);
    // An element named by the parameter's script name holding its current
    // value as text, with the attributes "Capabilities", "Name",
    // "Description" and "DataType", in this order.
    xercesc::DOMElement* writeParameter(xercesc::DOMNode* parent, const KVO::Parameter& parameter);
    // An element named section under parent holding one writeParameter
    // element per parameter of the property, in the property's order.
    xercesc::DOMElement* writeCustomProperty(xercesc::DOMNode* parent, const KVO::ProjectItem& property,
                                             const KVO::CString& section);
    // Each element child of element sets the property's parameter of the
    // same script name, when there is one, from its text.
    void loadCustomProperty(const xercesc::DOMNode* element, const KVO::ProjectItem& property);
    // Puts the element's text into the parameter as a string value at the
    // current time; the host converts it to the parameter's type.
    void setParameterFromElement(const xercesc::DOMNode* element, KVO::Parameter& parameter);

    // ------------------------------------------------------------ settings
    // The element ROOT/section/key, creating the section and key elements
    // when missing; null without a tree.
    xercesc::DOMElement* getSectionElement(const KVO::CString& section, const KVO::CString& key);
    // The setting's text; when the key has no text, defaultValue is stored
    // (and so written back) and returned.
    KVO::CString getString(const KVO::CString& section, const KVO::CString& key, const KVO::CString& defaultValue);
    // Stores value; in "FILEPATHS" only its folder part is stored (up to and
    // including the last "\" or "/"; empty without one).
    void setString(const KVO::CString& section, const KVO::CString& key, const KVO::CString& value);

private:
    // The settings document: opened for loading and saving like any other,
    // then held to the settings' shape (keepOnlySettingsShape).
    struct SettingsFile {};
    XmlDocument(const KVO::CString& path, SettingsFile);
    // Keeps a parsed tree only when it holds sections of keys: the root
    // "ROOT" holding section elements, each holding key elements, each
    // holding text or nothing (whitespace between elements aside; no
    // attributes, comments or other nodes). Any other tree is dropped with
    // one recorded error, so that the defaults are used and the file is not
    // rewritten. A kept tree loses the whitespace between its elements, so
    // that every rewrite is the same canonical form of its sections and keys.
    void keepOnlySettingsShape();
    void open(const KVO::CString& path, bool load, bool save);
    void parse();
    void createEmpty();
    xercesc::DOMDocument* createDocument();
    // Writes the tree to path; false when the library reported a failure.
    bool writeFile(const KVO::CString& path);
    // writeFile on the document's path with the library's exceptions caught;
    // a failure is recorded as an error.
    bool writeRecordingFailure();
    void reportErrors() const;
    void initialiseLibrary();
    void addError(const KVO::CString& text);

    xercesc::DOMDocument* m_document = nullptr;
    KVO::CString m_path;
    bool m_loadFlag = false;
    bool m_saveFlag = false;
    KVO::CStringArray m_errors;
    bool m_ok = false;
    bool m_initialised = false;
};

// True when the file opens for reading and begins with "<?xml", after a
// UTF-8 byte-order mark if there is one (the plug-in's own writer puts one).
bool isXmlFile(const KVO::CString& path);
