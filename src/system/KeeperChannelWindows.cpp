// Windows has no keeper: the run does its own sealing, saving and connecting.
#include "KeeperChannel.h"

#include <stdexcept>

namespace coursekit::sys::keeper {

bool behind_keeper() { return false; }
void set_run_channel(int) {}
Answer ask(const Request&, int*, int) { throw std::runtime_error("no keeper on this system"); }
bool send_frame(int, std::string_view, int) { return false; }
Read read_frame(int, std::string&, int) { return Read::closed; }

}  // namespace coursekit::sys::keeper
