/*
 * Wraps the POSIX calls behind the core's file access. Every read of outside input opens through
 * open_for_reading, which checks the path with stat, opens without blocking, checks the descriptor
 * again with fstat, and refuses anything but regular files and directories. open_input_stream
 * hands that descriptor to a stream, while InputFile keeps it for positioned reads and closes it
 * when destroyed. open_if_present uses is_absent and unreadable_reason to tell a missing path from
 * one that exists but cannot be read. write_file_atomically fills a temporary file beside the
 * target and renames it over the target.
 */
#include "kestory/core/fileio.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <ext/stdio_filebuf.h>

#include "kestory/core/exceptions.hpp"

namespace kestory {

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::uintmax_t> file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
}

std::vector<std::string> list_directory(const std::string& dir) {
    std::vector<std::string> names;
    // An empty name means the current directory; an unreadable directory gives an empty list
    // rather than an error.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    return names;
}

namespace {
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a plain file";
}

// Directories pass: opening one cannot block, and callers already treat them as before.
void refuse_special(const std::string& path, mode_t mode) {
    if (S_ISREG(mode) || S_ISDIR(mode)) return;
    throw FileError(path + " is " + kind_of(mode) + ", not a regular file");
}

// A read-only descriptor, or -1 with errno set; `st` is what the descriptor
// refers to. The path is looked at before the open, and the open does not wait
// for a writer in case it became a FIFO in between.
int open_for_reading(const std::string& path, struct stat& st) {
    // When stat fails nothing is thrown here: the open below fails too and leaves errno for the
    // caller.
    if (::stat(path.c_str(), &st) == 0) refuse_special(path, st.st_mode);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0) {
        // errno is saved across close so the caller sees why fstat failed.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    // The second check catches a path replaced by a FIFO or device between the stat and the open;
    // the descriptor is closed before the FileError leaves.
    try {
        refuse_special(path, st.st_mode);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

class DescriptorStream : public std::istream {
public:
    explicit DescriptorStream(int fd) : std::istream(nullptr), buf_(fd, std::ios::in) { rdbuf(&buf_); }

private:
    __gnu_cxx::stdio_filebuf<char> buf_;  // closes the descriptor
};
}  // namespace

std::unique_ptr<std::istream> open_input_stream(const std::string& path) {
    struct stat st {};
    const int fd = open_for_reading(path, st);
    if (fd < 0) return nullptr;
    return std::make_unique<DescriptorStream>(fd);
}

bool is_absent(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself, so a dangling link counts as present; failures other than
    // ENOENT or ENOTDIR, such as EACCES, also count as present.
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::string unreadable_reason(const std::string& path, int err) {
    struct stat link {};
    const bool is_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (is_link && err == ENOENT) return path + " is a dangling symbolic link: its target does not exist";
    if (is_link && err == ELOOP) return path + " is a symbolic link loop";
    if (err == EISDIR) return path + " is a directory, not a regular file";
    return path + " cannot be read: " + std::strerror(err);
}

std::optional<InputFile> InputFile::open_if_present(const std::string& path) {
    auto file = open(path);
    if (file) return file;
    // Taken before is_absent, whose lstat may overwrite errno.
    const int err = errno;
    if (is_absent(path)) return std::nullopt;
    throw FileError(unreadable_reason(path, err));
}

std::optional<InputFile> InputFile::open(const std::string& path) {
    struct stat st {};
    const int fd = open_for_reading(path, st);
    if (fd < 0) return std::nullopt;
    // Directories pass open_for_reading, so they are refused here; errno EISDIR lets
    // open_if_present report them through unreadable_reason.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return std::nullopt;
    }
    return InputFile(fd, path);
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    // The moved-from object holds -1, so its destructor closes nothing.
    other.fd_ = -1;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::uintmax_t InputFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw FileError(path_ + ": " + std::strerror(errno));
    return static_cast<std::uintmax_t>(st.st_size);
}

void InputFile::read_at(void* dst, std::size_t bytes, std::uintmax_t offset) const {
    auto* out = static_cast<char*>(dst);
    std::size_t done = 0;
    while (done < bytes) {
        // pread may return fewer bytes than asked, so the loop resumes at offset + done: 8 bytes
        // at offset 100 with a first return of 5 reads 3 more at 105.
        ssize_t n = ::pread(fd_, out + done, bytes - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(path_ + ": " + std::strerror(errno));
        }
        // Zero means the file ended before all the bytes were read.
        if (n == 0) {
            throw FormatError(path_ + ": file ends at byte " + std::to_string(offset + done) +
                              ", expected " + std::to_string(bytes) + " bytes from byte " +
                              std::to_string(offset));
        }
        done += static_cast<std::size_t>(n);
    }
}

namespace {
// What a plain open() would have given the file (mkstemp makes it private).
mode_t default_file_mode() {
    // umask can only be read by setting it, so it is set and then restored; a mask of 022 gives
    // 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
}  // namespace

void write_file_atomically(const std::string& path, const std::function<void(std::ostream&)>& fill) {
    std::string tmpl = path + ".tmpXXXXXX";
    // mkstemp fills in the XXXXXX of tmpl itself, so tmpl then names the created file, which is
    // reopened through the stream below.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw FileError(path + ": cannot create a file there: " + std::strerror(errno));
    ::close(fd);
    try {
        {
            std::ofstream out(tmpl, std::ios::binary | std::ios::trunc);
            if (!out) throw FileError(tmpl + ": cannot open for writing");
            fill(out);
            out.flush();
            if (!out) throw FileError(path + ": write failed");
        }
        ::chmod(tmpl.c_str(), default_file_mode());
        // Any failure from here back to the fill removes the temporary file and rethrows, leaving
        // `path` as it was.
        if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
            throw FileError(path + ": " + std::strerror(errno));
        }
    } catch (...) {
        std::remove(tmpl.c_str());
        throw;
    }
}

}  // namespace kestory
