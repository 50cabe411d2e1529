// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
// kolt_plugin_unload_probe: a host removes the plugin, and unloads it, while the
// port's close is still held.
//
//   kolt_plugin_unload_probe BUNDLE SIM FOLDER
//
// A small LV2 host of its own (dlopen, the LV2 C interface) loads the binary of
// the bundle BUNDLE and runs an instance until it has connected to a
// QuorvanKoltSim (the program SIM, started here with its trace in FOLDER; the
// port is the one remembered in FOLDER's settings file), twice.
//
// First as hosts usually go: the instance removed and the binary unloaded, which
// dlclose really does (the binary is no longer mapped; one that GCC gave "unique"
// symbols never would, hence -fno-gnu-unique in its build), and the port free.
//
// Then it holds every close of that terminal, as a USB serial driver holds a
// close for its closing wait (30 s on cdc_acm) when the device stopped taking
// data, and checks that:
//
//  - removing the instance (deactivate, cleanup) returns within a bound, with the
//    port's close still held inside the plugin's code;
//  - unloading the binary (dlclose) returns, and the binary stays mapped while its
//    closing thread is still inside it (the link pins its own module then);
//  - once the close is let go, the closing thread returns into that code and the
//    host lives on: no crash, no hang;
//  - the port is free afterwards: nothing of this process holds the terminal, and
//    an exclusive lock on it is granted at once.
//
// The close is held by this program's own close(), which the plugin's calls reach
// (the executable exports it, and a plugin's undefined symbols are looked up in
// the executable first): for the simulator's terminal it waits until released.
// Exit status 0 when every check passes, 1 when one fails, 2 for bad arguments.

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "SimulatorProcess.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

//==============================================================================
/** The held close: every close() of this process passes here. */
struct CloseHold
{
    std::mutex mutex;
    std::condition_variable changed;
    dev_t terminal = 0;       // the device number whose closes are held
    bool holding = false;
    int closesHeld = 0;       // closes waiting now
    int closesDone = 0;       // held closes that have ended
};

CloseHold& closeHold()
{
    static CloseHold hold;
    return hold;
}

int realClose (int fd)
{
    return (int) ::syscall (SYS_close, fd);
}

/** Whether the descriptor leads to the terminal whose closes are held (the hold's lock held). */
bool isHeldTerminal (const CloseHold& hold, int fd)
{
    struct stat node {};
    return hold.terminal != 0 && ::fstat (fd, &node) == 0 && S_ISCHR (node.st_mode) && node.st_rdev == hold.terminal;
}
} // namespace

extern "C" int close (int fd)
{
    auto& hold = closeHold();
    std::unique_lock<std::mutex> lock (hold.mutex);

    if (! hold.holding || ! isHeldTerminal (hold, fd))
    {
        lock.unlock();
        return realClose (fd);
    }

    ++hold.closesHeld;
    hold.changed.notify_all();
    hold.changed.wait (lock, [&] { return ! hold.holding; });
    --hold.closesHeld;
    lock.unlock();

    const auto result = realClose (fd);
    lock.lock();
    ++hold.closesDone;
    hold.changed.notify_all();
    return result;
}

namespace
{
//==============================================================================
int failures = 0;

void check (bool ok, const std::string& what)
{
    std::cout << (ok ? "PASS " : "FAIL ") << what << std::endl;

    if (! ok)
        ++failures;
}

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

//==============================================================================
/** The features an LV2 host gives: URIDs, the block length option, bounded blocks. */
class HostFeatures
{
public:
    HostFeatures()
    {
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID
        {
            auto& self = *static_cast<HostFeatures*> (handle);
            const std::lock_guard<std::mutex> lock (self.uridMutex);
            return self.urids.emplace (uri, (LV2_URID) self.urids.size() + 1).first->second;
        };
        unmap.handle = this;
        unmap.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) -> const char*
        {
            auto& self = *static_cast<HostFeatures*> (handle);
            const std::lock_guard<std::mutex> lock (self.uridMutex);

            for (const auto& entry : self.urids)
                if (entry.second == urid)
                    return entry.first.c_str();

            return nullptr;
        };

        options[0] = { LV2_OPTIONS_INSTANCE, 0, map.map (this, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                       map.map (this, LV2_ATOM__Int), &maxBlockLength };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, map.map (this, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
                       map.map (this, LV2_ATOM__Int), &minBlockLength };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        features = { { LV2_URID__map, &map },
                     { LV2_URID__unmap, &unmap },
                     { LV2_OPTIONS__options, options },
                     { LV2_BUF_SIZE__boundedBlockLength, nullptr } };

        for (auto& feature : features)
            featureList.push_back (&feature);

        featureList.push_back (nullptr);
    }

    const LV2_Feature* const* get() const { return featureList.data(); }
    LV2_URID uridOf (const char* uri) { return map.map (this, uri); }

    static constexpr int32_t maxBlockLength = 256;

private:
    std::mutex uridMutex;
    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};
    int32_t minBlockLength = 1;
    LV2_Options_Option options[3] {};
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
};

constexpr const char* pluginUri = "https://quorvankolt.org/plugins/QuorvanKolt";
constexpr int connectTimeoutMs = 20000;
constexpr int removeBoundMs = 10000; // the sender's stop bound (the link's, plus its own margin) is 6 s
constexpr int closeTakesFreeMs = 3000;

//==============================================================================
/** One host session: the binary loaded, an instance run until it has connected,
    then removed and the binary unloaded, with the port's close held or not.
    Returns false when it could not go on (the checks say why).
*/
bool hostSession (const std::string& bundle, const kolt::SimulatorProcess& sim, dev_t terminal, bool holdTheClose)
{
    const auto binary = bundle + "/libQuorvanKolt.so";
    const std::string round = holdTheClose ? "[close held] " : "[close free] ";
    auto* module = ::dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
    {
        check (false, round + "dlopen: " + ::dlerror());
        return false;
    }

    const auto descriptorOf = reinterpret_cast<LV2_Descriptor_Function> (::dlsym (module, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = descriptorOf != nullptr ? descriptorOf (0) : nullptr;

    if (descriptor == nullptr || std::strcmp (descriptor->URI, pluginUri) != 0)
    {
        check (false, round + "the binary offers " + pluginUri);
        return false;
    }

    HostFeatures features;
    auto* instance = descriptor->instantiate (descriptor, 48000.0, (bundle + "/").c_str(), features.get());

    if (instance == nullptr)
    {
        check (false, round + "the plugin was instantiated");
        return false;
    }

    // The ports as its bundle lists them: audio in 0-1, out 2-3, atom in 4, out 5, latency 6, free-wheeling 7, enabled 8.
    constexpr int frames = 64;
    std::vector<float> audio[4];

    for (auto& channel : audio)
        channel.assign (HostFeatures::maxBlockLength, 0.0f);

    std::vector<uint64_t> atomIn (2048), atomOut (2048);
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;

    const auto sequenceType = features.uridOf (LV2_ATOM__Sequence);
    const auto chunkType = features.uridOf (LV2_ATOM__Chunk);

    for (int port = 0; port < 4; ++port)
        descriptor->connect_port (instance, (uint32_t) port, audio[port].data());

    descriptor->connect_port (instance, 4, atomIn.data());
    descriptor->connect_port (instance, 5, atomOut.data());
    descriptor->connect_port (instance, 6, &latency);
    descriptor->connect_port (instance, 7, &freeWheeling);
    descriptor->connect_port (instance, 8, &enabled);
    descriptor->activate (instance);

    // The audio thread of this host: blocks every few milliseconds until the instance is removed.
    std::atomic<bool> running { true };
    std::mutex runLock;
    std::thread audioThread (
        [&]
        {
            while (running.load())
            {
                {
                    const std::lock_guard<std::mutex> lock (runLock);

                    if (! running.load())
                        break;

                    auto* in = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
                    in->atom = { sizeof (LV2_Atom_Sequence_Body), sequenceType };
                    in->body = { 0, 0 };
                    auto* out = reinterpret_cast<LV2_Atom*> (atomOut.data());
                    *out = { (uint32_t) (atomOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom)), chunkType };
                    descriptor->run (instance, frames);
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    const auto requestsBefore = sim.requestsSeen();
    const auto connected = kolt::waitUntil (
        [&] { return sim.descriptorsOnTerminal() > 0 && sim.requestsSeen() >= requestsBefore + 3; }, connectTimeoutMs);
    check (connected, round + "the instance connected to the simulator's terminal ("
                          + std::to_string (sim.requestsSeen() - requestsBefore) + " requests in its trace)");

    auto& hold = closeHold();
    {
        const std::lock_guard<std::mutex> lock (hold.mutex);
        hold.terminal = terminal;
        hold.holding = holdTheClose;
        hold.closesDone = 0;
    }

    // The host removes the instance: its audio stops, then it is deactivated and destroyed.
    const auto removeStart = Clock::now();
    {
        const std::lock_guard<std::mutex> lock (runLock);
        running = false;
    }
    audioThread.join();
    descriptor->deactivate (instance);
    descriptor->cleanup (instance);
    const auto removeMs = msSince (removeStart);

    if (! connected)
        return false;

    check (removeMs < removeBoundMs,
           round + "the instance removed in " + std::to_string ((int) removeMs) + " ms (bound " + std::to_string (removeBoundMs) + " ms)");

    if (holdTheClose)
    {
        std::unique_lock<std::mutex> lock (hold.mutex);
        check (hold.changed.wait_for (lock, std::chrono::seconds (5), [&] { return hold.closesHeld > 0; }),
               round + "the port's close is still held inside the plugin's code");
    }

    // The host unloads the binary.
    const auto unloadStart = Clock::now();
    const auto unloaded = ::dlclose (module) == 0;
    const auto unloadMs = msSince (unloadStart);
    auto* stillMapped = ::dlopen (binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    check (unloaded && unloadMs < removeBoundMs, round + "dlclose returned in " + std::to_string ((int) unloadMs) + " ms");

    if (holdTheClose)
        check (stillMapped != nullptr, round + "the binary stays mapped while its closing thread is inside it");
    else
        check (stillMapped == nullptr, round + "the binary is unmapped: a host's dlclose really unloads it");

    if (stillMapped != nullptr)
        ::dlclose (stillMapped);

    if (holdTheClose)
    {
        // The driver lets the close go: the closing thread returns into the plugin's code.
        {
            const std::lock_guard<std::mutex> lock (hold.mutex);
            hold.holding = false;
            hold.changed.notify_all();
        }

        std::unique_lock<std::mutex> lock (hold.mutex);
        check (hold.changed.wait_for (lock, std::chrono::milliseconds (closeTakesFreeMs),
                                      [&] { return hold.closesDone > 0 && hold.closesHeld == 0; }),
               round + "the held close ended once let go");
    }

    // A closing thread finishes in the plugin's code: time to crash if that code were gone.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    const auto left = sim.descriptorsOnTerminal();
    const auto probe = ::open (sim.terminalPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const auto lockGranted = probe >= 0 && ::flock (probe, LOCK_EX | LOCK_NB) == 0;

    if (probe >= 0)
        realClose (probe);

    check (left == 0 && lockGranted, round + "the port is free: " + std::to_string (left)
                                         + " descriptors of this process on it, exclusive lock "
                                         + (lockGranted ? "granted" : "refused"));
    check (true, round + "the host lives on");
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4 || std::strcmp (argv[1], "--help") == 0)
    {
        std::cerr << "usage: kolt_plugin_unload_probe BUNDLE SIM FOLDER\n"
                     "  Loads the LV2 binary of BUNDLE, connects it to QuorvanKoltSim (SIM), holds the port's close,\n"
                     "  removes the instance and unloads the binary meanwhile, and checks the host lives on.\n";
        return argc == 2 && std::strcmp (argv[1], "--help") == 0 ? 0 : 2;
    }

    const std::string bundle = argv[1], simProgram = argv[2];
    ::mkdir (argv[3], 0755);

    // Absolute: the settings file's folder counts only as an absolute path, and so does a port.
    char* absoluteFolder = ::realpath (argv[3], nullptr);

    if (absoluteFolder == nullptr)
    {
        std::cerr << "kolt_plugin_unload_probe: cannot make the folder " << argv[3] << "\n";
        return 2;
    }

    const std::string folder = absoluteFolder;
    std::free (absoluteFolder);
    const auto configHome = folder + "/config";

    kolt::SimulatorProcess sim (simProgram, folder);

    if (! sim.waitUntilServing())
    {
        std::cerr << "QuorvanKoltSim did not announce its terminal: " << sim.readTrace() << "\n";
        return 1;
    }

    struct stat terminalNode {};
    ::stat (sim.terminalPath.c_str(), &terminalNode);

    // The remembered port: the instance connects to it once the host runs it.
    sim.rememberAsPort (configHome);
    ::setenv ("XDG_CONFIG_HOME", configHome.c_str(), 1);

    // First as a host usually goes (which shows that dlclose really unloads the
    // binary), then with the close held: once pinned, the binary stays for good.
    if (hostSession (bundle, sim, terminalNode.st_rdev, false))
        hostSession (bundle, sim, terminalNode.st_rdev, true);

    std::cout << (failures == 0 ? "unload probe: all passed" : "unload probe: FAILED") << std::endl;
    return failures == 0 ? 0 : 1;
}
