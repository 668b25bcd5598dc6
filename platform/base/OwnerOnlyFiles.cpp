#include "OwnerOnlyFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace KorBase {

bool IsReadableByOthers(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    return (status.st_mode & S_IROTH) != 0;
}

namespace {

// Why an opened file may not take secrets; empty when it may.
std::string Unfit(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return "is not a regular file";
    if (status.st_uid != ::geteuid()) return "belongs to user " + std::to_string(status.st_uid);
    // A hard link planted beside a file of ours would have the secrets
    // appended to that file, wherever it lives.
    if (status.st_nlink != 1) return "has other names (hard links)";
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned int>(status.st_mode & 07777));
        return std::string("has mode ") + mode + ": its group or others may use it";
    }
    return std::string();
}

}  // namespace

std::FILE* OpenOwnerOnlyForAppend(const std::string& path, std::string& oWhyNot) {
    // Non-blocking, so that a FIFO planted at the path cannot hang the
    // opener; it is then refused as no regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        oWhyNot = errno == ELOOP   ? "is a symbolic link"
                  : errno == ENXIO ? "is not a regular file"
                                   : std::strerror(errno);
        return nullptr;
    }
    oWhyNot = Unfit(fd);
    if (!oWhyNot.empty()) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        oWhyNot = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace KorBase
