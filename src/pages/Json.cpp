#include "pages/Json.h"

#include <stdexcept>
#include <string>

namespace coursekit {

nlohmann::json parse_json(std::string_view text, std::string_view what) {
    using event = nlohmann::json::parse_event_t;
    // The parser keeps its own stack on the heap and nlohmann::json 3.11 destroys a value without
    // recursion: refusing at the first opening past the bound leaves nothing that recurses deeper.
    const nlohmann::json::parser_callback_t bounded = [what](int depth, event e, nlohmann::json&) {
        if ((e == event::object_start || e == event::array_start) && depth >= json_max_depth)
            throw std::runtime_error(std::string(what) + "嵌套超过 " + std::to_string(json_max_depth) +
                                     " 层，不予读取");
        return true;
    };
    try {
        return nlohmann::json::parse(text, bounded);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string(what) + "不是 JSON: " + e.what());
    }
}

}  // namespace coursekit
