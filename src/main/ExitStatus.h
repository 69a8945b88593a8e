// The program's exit statuses, which scripts and cron jobs tell apart; --help and the README
// list them.
#pragma once

namespace coursekit::front::exit_status {

inline constexpr int done = 0;
inline constexpr int cannot_start = 1;  // also the dialogue's status when input ends
inline constexpr int bad_arguments = 2;
// What only `coursekit run` tells apart.
inline constexpr int no_automatic_sign_in = 3;
inline constexpr int plugin_failed = 4;
inline constexpr int input_ended = 5;
inline constexpr int not_saved = 6;

}  // namespace coursekit::front::exit_status

namespace coursekit::front {

// Ends the program with `status` from wherever the dialogue stands. Deliberately not a
// std::exception, so that the handlers that take every error let it pass.
struct ProgramEnd {
    int status = 0;
};

}  // namespace coursekit::front
