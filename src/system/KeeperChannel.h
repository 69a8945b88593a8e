// The two ends of the keeper's channel: the run asks and waits for the answer, the keeper reads
// one frame at a time and answers it. A connected stream travels beside an answer (SCM_RIGHTS).
// Only Linux has a keeper; elsewhere the run has no channel and every caller does the work itself.
#pragma once

#include "KeeperProtocol.h"

#include <string>
#include <string_view>

namespace coursekit::sys::keeper {

// Whether this process is a run behind a keeper: set once, in the run, as the fence goes up.
bool behind_keeper();
void set_run_channel(int fd);

// The streams the keeper hands over are moved to numbers from here on, so that the run's filter
// can tell them (already connected) from sockets of the run's own.
inline constexpr int stream_fd_base = 768;

// Sends `request` to the keeper, with the descriptor `give` beside it when it is not -1, and
// waits for the answer; `stream`, when given, receives the descriptor that came with it (-1 when
// none), numbered from stream_fd_base. Threads take turns. std::runtime_error when the channel is
// gone or the keeper's answer is no answer.
Answer ask(const Request& request, int* stream = nullptr, int give = -1);

// The keeper's side. Writes a whole frame, with `stream` beside it when it is not -1; false when
// the run has gone.
bool send_frame(int fd, std::string_view frame, int stream = -1);

enum class Read { frame, closed, broken };
// Reads one frame's body, and into `stream`, when given, the descriptor that came with it (-1
// when none; the caller's to close). `closed` when the other end is gone before a frame begins,
// `broken` for a length out of bounds or a frame whose rest does not follow within `wait_ms`.
Read read_frame(int fd, std::string& body, int wait_ms, int* stream = nullptr);

}  // namespace coursekit::sys::keeper
