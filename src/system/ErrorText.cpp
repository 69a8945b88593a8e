#include "ErrorText.h"

namespace coursekit::sys {

std::string error_text(const std::error_code& error) {
    // Windows' codes and errno alike come to the portable condition first.
    switch (static_cast<std::errc>(error.default_error_condition().value())) {
        case std::errc::no_such_file_or_directory: return "没有这个文件或文件夹";
        case std::errc::not_a_directory: return "路径中有一部分不是文件夹";
        case std::errc::is_a_directory: return "这是一个文件夹";
        case std::errc::permission_denied: return "没有访问权限";
        case std::errc::operation_not_permitted: return "不允许这样操作";
        case std::errc::file_exists: return "文件已存在";
        case std::errc::filename_too_long: return "路径太长";
        case std::errc::too_many_symbolic_link_levels: return "符号链接的层数太多";
        case std::errc::no_space_on_device: return "磁盘空间已满";
        case std::errc::read_only_file_system: return "文件系统只读";
        case std::errc::io_error: return "输入输出错误";
        case std::errc::broken_pipe: return "管道的另一端已关闭";
        case std::errc::too_many_files_open: return "打开的文件太多";
        case std::errc::not_enough_memory: return "内存不足";
        case std::errc::directory_not_empty: return "文件夹不是空的";
        case std::errc::device_or_resource_busy: return "设备或资源正忙";
        case std::errc::no_such_device: return "没有这个设备";
        case std::errc::bad_file_descriptor: return "文件描述符无效";
        case std::errc::invalid_argument: return "参数无效";
        default: break;
    }
    return "系统错误 " + std::to_string(error.value());
}

}  // namespace coursekit::sys
