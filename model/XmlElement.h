#pragma once
#include <string>
#include <vector>

#include <pugixml.hpp>

// A pugixml document with the few operations the timeline readers and writers share.
class XmlDocument : public pugi::xml_document {
public:
    // Default parse options, automatic encoding; logs one error line on failure.
    bool loadFromFile(const std::string& path);
    bool loadFromString(const std::string& xml);
    // Two-space indentation, no byte-order mark, UTF-8; replaces the file through a
    // temporary file beside it.
    bool saveToFile(const std::string& path) const;

    pugi::xml_node addDeclaration(const char* version, const char* encoding);
    pugi::xml_node addDoctype(const std::string& value);
    pugi::xml_node addRoot(const char* name);
};

// A value wrapper around one node handle; copying copies the handle, not the node.
class XmlElement {
public:
    XmlElement() = default;
    XmlElement(pugi::xml_node node) : node(node) {}

    // Leading decimal integer of the first child called name; defaultValue when the child
    // is missing, its text does not start with a number or the number does not fit 32 bits.
    int childInt(const char* name, int defaultValue) const;
    std::vector<pugi::xml_node> children(const char* name) const;

    pugi::xml_node node;
};

// Writes doc to path through "<path>.tmp" and a rename, so that a failed write never leaves
// a half-written file at path. Returns false (and removes the temporary file) on failure.
bool xmlSaveReplacing(const pugi::xml_document& doc, const std::string& path, const char* indent,
                      unsigned int flags);

// Whether two paths name the same file (the same text, or the same existing file).
bool xmlIsSameFile(const std::string& a, const std::string& b);
