#pragma once

// Where a written xmeml timeline put each clip, by clip name (the last clip of a name wins).

#include <map>
#include <string>

#include <pugixml.hpp>

namespace tarvelo::test {

struct Placed {
    int start = 0;
    int in = 0;
    int length = 0;
};

inline std::map<std::string, Placed> readPlaces(const std::string& path)
{
    std::map<std::string, Placed> out;
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str()))
        return out;
    for (const pugi::xpath_node& n : doc.select_nodes("//clipitem")) {
        const pugi::xml_node c = n.node();
        const int start = c.child("start").text().as_int();
        out[c.child("name").text().as_string()] =
            Placed{start, c.child("in").text().as_int(), c.child("end").text().as_int() - start};
    }
    return out;
}

}  // namespace tarvelo::test
