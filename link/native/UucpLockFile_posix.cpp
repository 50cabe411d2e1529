// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "UucpLockFile.h"

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kolt::native
{
namespace
{

/** Where lock files live when the environment names no other folders. */
constexpr const char* defaultLockFolders[] { "/run/lock", "/var/lock" };

/** The owner's process id as ten ASCII digits and a newline (the HDB form). */
constexpr int lockFileSize = 11;

/** What a lock file says about its owner. */
enum class Owner
{
    none,  // no such file
    alive,  // a process that runs, or one that cannot be named
    stale,  // a process that has gone
    unknown // a process this one cannot see, which may run outside its PID namespace
};

/** The process id a lock file's content names, or 0 when it names none.

    Text, as nearly every program writes it: the id is the leading decimal number,
    spaces before it allowed; whatever follows is its writer's own (minicom adds its
    name and the user, some programs end the line with CR LF, some write the string's
    terminating zero too). Binary, as some older programs write it: the id as the
    writer's native int, exactly four bytes, told from text by its zero bytes (no
    process id fills an int's four bytes).
*/
pid_t processIdIn (const char* content, ssize_t size)
{
    if (size <= 0)
        return 0;

    if (size == static_cast<ssize_t> (sizeof (int)) && std::memchr (content, 0, sizeof (int)) != nullptr)
    {
        int id = 0;
        std::memcpy (&id, content, sizeof (id));
        return id > 0 ? static_cast<pid_t> (id) : 0;
    }

    ssize_t at = 0;

    while (at < size && (content[at] == ' ' || content[at] == '\t'))
        ++at;

    long long id = 0;
    const auto firstDigit = at;

    for (; at < size && content[at] >= '0' && content[at] <= '9' && id <= INT_MAX; ++at)
        id = id * 10 + (content[at] - '0');

    return at > firstDigit && id > 0 && id <= INT_MAX ? static_cast<pid_t> (id) : 0;
}

/** The lock files that UucpLockFile objects of this process hold, by path: a file
    naming this process is live only while one of them holds it. A child made by
    fork() starts with none: the files it inherited name its parent.
*/
struct OwnLockFiles
{
    std::mutex mutex;
    std::multiset<std::string> files;
};

OwnLockFiles& ownLockFiles()
{
    static auto* own = []
    {
        auto* created = new OwnLockFiles();
        ::pthread_atfork ([] { ownLockFiles().mutex.lock(); }, [] { ownLockFiles().mutex.unlock(); },
                          []
                          {
                              auto& inChild = ownLockFiles();
                              inChild.files.clear();
                              inChild.mutex.unlock();
                          });
        return created;
    }();

    return *own;
}

bool isOwnLockFile (const juce::String& file)
{
    auto& own = ownLockFiles();
    const std::lock_guard<std::mutex> hold (own.mutex);
    return own.files.count (file.toStdString()) != 0;
}

void forgetOwn (const juce::String& file)
{
    auto& own = ownLockFiles();
    const std::lock_guard<std::mutex> hold (own.mutex);
    const auto registered = own.files.find (file.toStdString());

    if (registered != own.files.end())
        own.files.erase (registered);
}

/** Whether /proc shows that the id, though in use, names no process that could hold a
    port: a thread other than its process's first (the kernel hands out process and
    thread ids from one pool, and no program writes a thread's id into a lock file, so
    the id came back into use after the file's owner ended), or a process that has
    ended and waits to be reaped (its files are closed). A process whose first thread
    has ended while others run (pthread_exit() in main) shows as a zombie too, but it
    still holds its files: it counts as running while its status counts more threads
    than that first one. False where /proc cannot tell.
*/
bool namesNoRunningProcess (pid_t id)
{
    char path[64] = {};
    std::snprintf (path, sizeof (path), "/proc/%d/status", static_cast<int> (id));
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    char status[4096] = {};
    const auto size = ::read (fd, status, sizeof (status) - 1);
    ::close (fd);

    if (size <= 0)
        return false;

    const char* state = std::strstr (status, "\nState:");
    const char* group = std::strstr (status, "\nTgid:");

    if (state != nullptr && std::strchr (" \t", state[std::strlen ("\nState:")]) != nullptr)
    {
        const char* letter = state + std::strlen ("\nState:");

        while (*letter == ' ' || *letter == '\t')
            ++letter;

        const char* threads = std::strstr (status, "\nThreads:");

        if ((*letter == 'Z' || *letter == 'X')
            && (threads == nullptr || std::atoi (threads + std::strlen ("\nThreads:")) <= 1))
            return true;
    }

    return group != nullptr && std::atoi (group + std::strlen ("\nTgid:")) != static_cast<int> (id);
}

bool isProcessAlive (pid_t id)
{
    // EPERM: it runs, as another user.
    return (::kill (id, 0) == 0 || errno == EPERM) && ! namesNoRunningProcess (id);
}

/** Whether every process of the machine is visible from here: not so inside a PID
    namespace of its own (a container), where a lock file written outside names a
    process id that means nothing here, and a missing process proves nothing.
*/
bool seesEveryProcess()
{
    // The kernel gives the first PID namespace this fixed inode number.
    constexpr ino_t initialPidNamespace = 0xEFFFFFFCu;

    struct stat pidNamespace
    {
    };

    return ::stat ("/proc/self/ns/pid", &pidNamespace) != 0 || pidNamespace.st_ino == initialPidNamespace;
}

/** Whether a lock file that names no process may still be in its writer's hands:
    written within UucpLockFile::unnamedOwnerGraceMs of now, either way (a clock set
    back a little makes a file just written look written later), or of an unreadable time.
*/
bool isBeingWritten (int fd)
{
    struct stat status
    {
    };

    if (::fstat (fd, &status) != 0)
        return true;

    const auto writtenMs = (double) status.st_mtim.tv_sec * 1000.0 + (double) status.st_mtim.tv_nsec / 1.0e6;
    const auto ageMs = (double) juce::Time::currentTimeMillis() - writtenMs;
    return std::abs (ageMs) < UucpLockFile::unnamedOwnerGraceMs;
}

/** Removes the stale lock file that fd was read from, where this user may.

    Processes that found the same file stale may remove it one after another, and
    between its judgement and its removal another may have put a live lock file of
    its own in its place. So the file is removed under a lock on it, which the
    other removers of this kind ask for too, and only while its name still leads to
    the very file judged (which, still open here, no new file can stand in for).
*/
void removeStale (const juce::String& file, int fd)
{
    // Another process is removing it at this moment.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        return;

    struct stat judged
    {
    };

    struct stat named
    {
    };

    if (::fstat (fd, &judged) == 0 && ::lstat (file.toRawUTF8(), &named) == 0 && judged.st_dev == named.st_dev
        && judged.st_ino == named.st_ino)
        ::unlink (file.toRawUTF8());
}

/** Reads a lock file and judges its owner; a stale file is removed where this user may.

    Inside a PID namespace of its own this process cannot tell a stale file from one
    of a program outside: such a file is left alone and judged unknown, and the port
    is then guarded as it would be without lock files (flock and exclusive mode).
*/
Owner ownerOf (const juce::String& file)
{
    const int fd = ::open (file.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return errno == ENOENT ? Owner::none : Owner::alive;

    char content[64] = {};
    const auto size = ::read (fd, content, sizeof (content));
    const auto id = processIdIn (content, size);
    auto owner = id == 0 ? (isBeingWritten (fd) ? Owner::alive : Owner::stale)
                         : (isProcessAlive (id) ? Owner::alive : Owner::stale);

    // This process's own id: a file left by an earlier process that had the same id
    // (a run killed in a container restarted as the same id, or an id used again),
    // unless a lock file object of this process holds it at this moment.
    if (id == ::getpid() && ! isOwnLockFile (file))
        owner = Owner::stale;

    if (owner == Owner::stale && ! seesEveryProcess())
        owner = Owner::unknown;

    if (owner == Owner::stale)
        removeStale (file, fd);

    ::close (fd);
    return owner;
}

} // namespace

//==============================================================================
UucpLockFile::~UucpLockFile()
{
    release();
}

juce::StringArray UucpLockFile::getLockFolders()
{
    juce::StringArray folders;

    if (const char* listed = std::getenv (folderListVariable))
    {
        folders.addTokens (listed, ":", "");
        folders.removeEmptyStrings();
        return folders;
    }

    for (const auto* folder : defaultLockFolders)
        folders.add (folder);

    return folders;
}

juce::String UucpLockFile::fileNameFor (const juce::String& devicePath)
{
    char resolved[PATH_MAX] = {};
    const juce::String path (::realpath (devicePath.toRawUTF8(), resolved) != nullptr ? juce::String (resolved)
                                                                                      : devicePath);
    const juce::String deviceFolder ("/dev/");

    if (! path.startsWith (deviceFolder) || path.length() == deviceFolder.length())
        return {};

    return "LCK.." + path.substring (deviceFolder.length()).replaceCharacter ('/', '_');
}

bool UucpLockFile::isHeld (const juce::String& devicePath)
{
    const auto name = fileNameFor (devicePath);

    if (name.isEmpty())
        return false;

    for (const auto& folder : getLockFolders())
    {
        const auto file = folder + "/" + name;

        switch (ownerOf (file))
        {
            case Owner::alive:
                return true;
            case Owner::stale:
            case Owner::unknown:
            case Owner::none:
                break;
        }
    }

    return false;
}

UucpLockFile::Outcome UucpLockFile::take (const juce::String& devicePath)
{
    release();

    const auto name = fileNameFor (devicePath);

    if (name.isEmpty())
        return Outcome::notWritten;

    char content[lockFileSize + 1] = {};
    std::snprintf (content, sizeof (content), "%10d\n", static_cast<int> (::getpid()));

    for (const auto& folder : getLockFolders())
    {
        const auto candidate = folder + "/" + name;

        for (int attempt = 0; attempt < 2; ++attempt)
        {
            const int fd = ::open (candidate.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

            if (fd >= 0)
            {
                // Ours before it names this process, so that no other thread here
                // takes it for a file left by an earlier process with the same id.
                file = candidate;

                {
                    auto& own = ownLockFiles();
                    const std::lock_guard<std::mutex> hold (own.mutex);
                    own.files.insert (file.toStdString());
                }

                // The mode asked for passes through the umask; readers need the file readable.
                ::fchmod (fd, 0644);
                const bool written = ::write (fd, content, lockFileSize) == lockFileSize;
                ::close (fd);

                if (written)
                    return Outcome::taken;

                ::unlink (candidate.toRawUTF8());
                forgetOwn (candidate);
                file = {};
                break;
            }

            if (errno != EEXIST)
                break;

            const auto owner = ownerOf (candidate);

            if (owner == Owner::alive)
                return Outcome::heldByAnother;

            // Not ours to replace: the next folder, or none.
            if (owner == Owner::unknown)
                break;
        }
    }

    return Outcome::notWritten;
}

void UucpLockFile::release() noexcept
{
    if (file.isEmpty())
        return;

    // Only a file that still names this process is ours: after a fork, or when
    // someone removed ours and another program took the port, it belongs to them.
    const int fd = ::open (file.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd >= 0)
    {
        char content[64] = {};
        const auto size = ::read (fd, content, sizeof (content));
        ::close (fd);

        if (processIdIn (content, size) == ::getpid())
            ::unlink (file.toRawUTF8());
    }

    // Until now a look at the file from this process saw it held.
    forgetOwn (file);
    file = {};
}

void UucpLockFile::forget() noexcept
{
    file = {};
}

} // namespace kolt::native
