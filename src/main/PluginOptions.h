// What `coursekit plugin ...` asks for.
#pragma once

#include <string>
#include <vector>

namespace coursekit::front {

struct PluginRequest {
    std::string action;                // add, list, update, remove, verify, accept, new, search
    std::vector<std::string> names;    // SOURCE, ENTRY…, NAME or WORD
    bool yes = false;                  // --yes: install without asking
    bool grant = false;                // --grant: grant every need the plug-in states
    bool python = false, cpp = false;  // new --python | --cpp
    std::string index;                 // --index URL
};

}  // namespace coursekit::front
