/*
 * Loads, builds and saves XML documents with pugixml and reads values from single nodes. The load
 * and save methods of the document turn a failure into a false return and a log line, while the
 * free functions below stay silent and leave reporting to the caller. Saving serialises everything
 * in memory first, so the target path is touched only by the final rename.
 */
#include "model/XmlElement.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "model/Log.h"

namespace {

// Collects the serialised document in memory so that the file is written in one go.
struct StringWriter : pugi::xml_writer {
    std::string data;
    // pugixml delivers its output in chunks, so each call has to append to the earlier ones.
    void write(const void* bytes, size_t size) override {
        data.append(static_cast<const char*>(bytes), size);
    }
};

} // namespace

bool XmlDocument::loadFromFile(const std::string& path) {
    pugi::xml_parse_result result = load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto);
    if (!result) {
        Log::error("XML load failed: %s at offset %td", result.description(),
                   static_cast<ptrdiff_t>(result.offset));
        return false;
    }
    return true;
}

bool XmlDocument::loadFromString(const std::string& xml) {
    pugi::xml_parse_result result =
        load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result) {
        Log::error("XML parse failed: %s", result.description());
        return false;
    }
    return true;
}

bool XmlDocument::saveToFile(const std::string& path) const {
    // The no_declaration flag only stops pugixml from adding a declaration of its own; a node made
    // by addDeclaration is still written.
    if (!xmlSaveReplacing(*this, path, "  ", pugi::format_default | pugi::format_no_declaration)) {
        Log::error("XML save failed: %s", path.c_str());
        return false;
    }
    return true;
}

pugi::xml_node XmlDocument::addDeclaration(const char* version, const char* encoding) {
    // Prepended because XML allows a declaration only at the very start, whatever has been added
    // before.
    pugi::xml_node decl = prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = version;
    decl.append_attribute("encoding") = encoding;
    return decl;
}

pugi::xml_node XmlDocument::addDoctype(const std::string& value) {
    // Appended, so it must be called before addRoot: a doctype has to stand ahead of the root
    // element.
    pugi::xml_node doctype = append_child(pugi::node_doctype);
    doctype.set_value(value.c_str());
    return doctype;
}

pugi::xml_node XmlDocument::addRoot(const char* name) {
    return append_child(name);
}

int XmlElement::childInt(const char* name, int defaultValue) const {
    pugi::xml_node child = node.child(name);
    if (!child)
        return defaultValue;
    const char* text = child.child_value();
    if (!text || !*text)
        return defaultValue;
    // strtoll does not clear errno on success, so an old ERANGE would otherwise reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    // The text 12abc gives 12, abc leaves end at the start and gives the default, and 3000000000
    // parses as long long but is refused by the int range.
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return defaultValue;
    return static_cast<int>(value);
}

std::vector<pugi::xml_node> XmlElement::children(const char* name) const {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node child = node.child(name); child; child = child.next_sibling(name))
        out.push_back(child);
    return out;
}

bool xmlSaveReplacing(const pugi::xml_document& doc, const std::string& path, const char* indent,
                      unsigned int flags) {
    if (path.empty())
        return false;
    StringWriter writer;
    doc.save(writer, indent, flags, pugi::encoding_utf8);

    // Being in the same directory keeps both names on one filesystem, which the rename needs.
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(writer.data.data(), 1, writer.data.size(), f) == writer.data.size();
    // The call stands before ok so that it runs even after a short write; the other way round, a
    // failed write would skip fclose and leak the handle.
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(tmp, path, ec);
        ok = !ec;
    }
    if (!ok)
        std::filesystem::remove(tmp, ec);
    return ok;
}

bool xmlIsSameFile(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec) && !ec)
        return true;
    // The comparison above fails for files that do not exist yet, so the resolved path texts
    // decide: /x/./new.xml and /x/new.xml match even before the file is created.
    ec.clear();
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    if (ec)
        return false;
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}
