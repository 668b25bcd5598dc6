// The file that takes TLS secrets: made owner-only, and nothing planted at its path is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "OwnerOnlyFiles.h"

namespace {

class OwnerOnlyFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/r7net-owner-only-XXXXXX";
        directory_ = mkdtemp(pattern);
    }
    void TearDown() override {
        for (const char* name : {"new", "own", "wide", "link", "target", "fifo", "foreign"})
            ::unlink(Path(name).c_str());
        ::rmdir(directory_.c_str());
    }
    std::string Path(const char* iName) const { return directory_ + "/" + iName; }
    void Make(const char* iName, mode_t iMode) const {
        const int fd = ::open(Path(iName).c_str(), O_WRONLY | O_CREAT | O_EXCL, iMode);
        ASSERT_GE(fd, 0);
        ::fchmod(fd, iMode);
        ::close(fd);
    }
    mode_t ModeOf(const char* iName) const {
        struct stat status {};
        return ::lstat(Path(iName).c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    std::string directory_;
};

// A new file must be made owner-only, and an owner-only file of one's own
// must be appended to: the key log would otherwise never work.
TEST_F(OwnerOnlyFilesTest, NewAndOwnOwnerOnlyFilesAreAppendedTo) {
    Make("own", 0600);
    for (const char* name : {"new", "own"}) {
        std::string why_not;
        std::FILE* file = KorBase::OpenOwnerOnlyForAppend(Path(name), why_not);
        ASSERT_NE(file, nullptr) << name << ": " << why_not;
        EXPECT_GT(std::fputs("line\n", file), 0);
        std::fclose(file);
        EXPECT_EQ(ModeOf(name), 0600u) << name;
    }
}

// Whatever another user, or a careless mode, put at the path must not
// receive the secrets: each is refused with its reason and left as it was.
TEST_F(OwnerOnlyFilesTest, FilesOthersCouldReadAreRefusedWithTheReason) {
    Make("wide", 0644);
    Make("target", 0600);
    ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    Make("own", 0600);
    ASSERT_EQ(::link(Path("own").c_str(), Path("new").c_str()), 0);
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"wide", "has mode 0644: its group or others may use it"},
        {"link", "is a symbolic link"},
        {"fifo", "is not a regular file"},
        {"new", "has other names (hard links)"},
    };
    for (const auto& c : cases) {
        std::string why_not;
        EXPECT_EQ(KorBase::OpenOwnerOnlyForAppend(Path(c.name), why_not), nullptr) << c.name;
        EXPECT_EQ(why_not, c.reason) << c.name;
    }
    EXPECT_EQ(ModeOf("wide"), 0644u);
    struct stat target {};
    ASSERT_EQ(::stat(Path("target").c_str(), &target), 0);
    EXPECT_EQ(target.st_size, 0);
}

// A file made beforehand by another user, even owner-only and even for
// root, is that user's: root's secrets must not go into it.
TEST_F(OwnerOnlyFilesTest, AnotherUsersFileIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    Make("foreign", 0600);
    ASSERT_EQ(::chown(Path("foreign").c_str(), 65534, 65534), 0);
    std::string why_not;
    EXPECT_EQ(KorBase::OpenOwnerOnlyForAppend(Path("foreign"), why_not), nullptr);
    EXPECT_EQ(why_not, "belongs to user 65534");
}

}  // namespace
