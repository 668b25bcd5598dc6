/*
 * Works on POSIX mode bits; both stat and open follow symbolic links here, so the target file
 * counts.
 */
#include "OwnerOnlyFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KorBase {

bool IsReadableByOthers(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    return (status.st_mode & S_IROTH) != 0;
}

std::FILE* OpenOwnerOnlyForAppend(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "a");
    // fdopen takes over the descriptor only on success, so a failure must close it here.
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace KorBase
