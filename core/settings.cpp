#include "core/settings.h"

#include "core/data_files.h"
#include "kvo/application.h"

KVO::CString settingsFilePath()
{
    return KVO::Application().GetInstallationPath(KVO::kvUserPath) + L"/TAVRO.ini";
}

XmlDocument XmlDocument::openSettings() { return XmlDocument(settingsFilePath(), true, true); }

xercesc::DOMElement* XmlDocument::getSectionElement(const KVO::CString& section, const KVO::CString& key)
{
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

KVO::CString XmlDocument::getString(const KVO::CString& section, const KVO::CString& key,
                                    const KVO::CString& defaultValue)
{
    xercesc::DOMElement* e = getSectionElement(section, key);
    if (!e)
        return defaultValue;
    const xercesc::DOMNode* first = e->getFirstChild();
    if (first && first->getNodeType() == xercesc::DOMNode::TEXT_NODE)
        return xmlToString(first->getNodeValue());
    setElementText(e, defaultValue);
    return defaultValue;
}

void XmlDocument::setString(const KVO::CString& section, const KVO::CString& key, const KVO::CString& value)
{
    const KVO::CString stored = section == kSettingsFilePaths ? getDirectoryPart(value) : value;
    xercesc::DOMElement* e = getSectionElement(section, key);
    if (e)
        setElementText(e, stored);
}
