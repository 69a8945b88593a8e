// The keeper: what stays outside the fence while the run (menu, readers, plug-ins and all they
// start) lives behind it. It holds the seal key, writes config.yml, opens the run's connections
// to the hosts it may reach, and ends what the run leaves behind. Linux only.
#pragma once

#include "net/Door.h"

#include <coursekit/config.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace coursekit::front {

struct KeeperDuties {
    std::vector<door::Endpoint> door;
    // GloConfig → plugins as config.yml had it at start: what every save writes there, whatever
    // the run's tree holds.
    std::optional<ConfigNode> plugins;
    std::filesystem::path config_file;  // where each save goes
    std::filesystem::path run_folder;   // removed once the run has ended
    // Around each save, and once the run and all it started have ended (the files the next start
    // trusts are checked and put back there).
    std::function<void()> before_save;
    std::function<void()> after_save;
    std::function<void()> at_end;
};

// Splits the process in two. Returns in the run, whose channel is set and whose copy of the seal
// key is wiped. The keeper serves the run until it ends, ends every process the run left behind
// and leaves the program with the run's status: it never returns. std::system_error when the
// split cannot be made; the process is then as it was.
void split_off_keeper(KeeperDuties duties);

}  // namespace coursekit::front
