/*
 * Turns an errno value into one short Chinese phrase that callers append to their own message
 * about what failed.
 */
#include "FileErrors.h"

#include <cerrno>
#include <cstring>

namespace velmora::storage {

// Takes the value as an argument and never reads errno, so a caller must save it before any other
// call can change it.
QString fileErrorReason(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return QStringLiteral("没有写入这个位置的权限");
        case ENOENT:
            return QStringLiteral("文件夹不存在");
        case ENOTDIR:
            return QStringLiteral("路径中有一部分不是文件夹");
        case EISDIR:
            return QStringLiteral("已有同名的文件夹");
        case EEXIST:
            return QStringLiteral("已有同名的文件");
        case ENOSPC:
            return QStringLiteral("磁盘空间不足");
        case EDQUOT:
            return QStringLiteral("超出了磁盘配额");
        case EROFS:
            return QStringLiteral("这个位置是只读的");
        case EFBIG:
            return QStringLiteral("文件太大，这个位置存不下");
        case ENAMETOOLONG:
            return QStringLiteral("文件名太长");
        case EIO:
            return QStringLiteral("读写磁盘时出错");
        case ELOOP:
            return QStringLiteral("路径中的链接太多");
        case EBUSY:
        case ETXTBSY:
            return QStringLiteral("文件正被占用");
        case ENOMEM:
            return QStringLiteral("内存不足");
        // With 0 no error was recorded, and strerror would describe success in a failure message.
        case 0:
            return QStringLiteral("写入时出错");
        default:
            // Keeps the number so an unlisted error can still be looked up: EINVAL on Linux gives
            // 系统错误 22, then the system's text in brackets.
            return QStringLiteral("系统错误 %1（%2）")
                .arg(error)
                .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

}  // namespace velmora::storage
