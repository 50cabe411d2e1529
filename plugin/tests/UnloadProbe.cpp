// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
// kolt_plugin_unload_probe: the LV2 binary loaded, run and unloaded as a host does it.
//
//   kolt_plugin_unload_probe PLUGIN.so SIM FOLDER
//
// Starts QuorvanKoltSim (the program SIM, its trace in FOLDER), remembers its
// port in FOLDER's shared settings, then, round after round: loads the plugin's
// LV2 binary, instantiates it, runs blocks until the instance has started on the
// device (each round a little further into the connection), frees the instance
// and unloads the binary at once, while the instance's threads may still be
// closing the port. The process must live on, every round must end within its
// bound, and the port must be free for the next round.
//
// Exit status 0 when all rounds passed, 1 when one failed, 2 for a wrong command line.

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int blockSize = 256;
constexpr int rounds = 8;
constexpr int connectWaitMs = 10000;
constexpr int roundLimitMs = 15000;

std::vector<std::string> uris;

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    for (std::size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri)
            return static_cast<LV2_URID> (i + 1);

    uris.emplace_back (uri);
    return static_cast<LV2_URID> (uris.size());
}

std::string readFile (const std::string& path)
{
    std::ifstream file (path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t count (const std::string& text, const std::string& what)
{
    std::size_t found = 0;

    for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
        ++found;

    return found;
}

/** QuorvanKoltSim as a child process, stopped by its pid. */
struct Simulator
{
    pid_t pid = -1;

    Simulator (const std::string& program, const std::string& link, const std::string& trace)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> arguments { program, "--link", link, "--trace" };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back (argument.data());
        argv.push_back (nullptr);

        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~Simulator()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }
};

/** One round: load, instantiate, run until the instance has spoken to the device
    (then holdMs more), free, unload. Returns what went wrong, or empty.
*/
std::string runRound (const std::string& plugin, const std::string& trace, int holdMs)
{
    void* library = dlopen (plugin.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return std::string ("dlopen: ") + dlerror();

    const auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
    const auto* descriptor = entry != nullptr ? entry (0) : nullptr;

    if (descriptor == nullptr)
        return "no LV2 descriptor";

    LV2_URID_Map map { nullptr, mapUri };
    std::int32_t maxBlock = blockSize;
    LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (maxBlock),
          mapUri (nullptr, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };
    LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, options },
        boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    const auto bundle = plugin.substr (0, plugin.rfind ('/') + 1);
    auto* instance = descriptor->instantiate (descriptor, 48000.0, bundle.c_str(), features);

    if (instance == nullptr)
        return "the plugin was not instantiated";

    static float inputs[2][blockSize], outputs[2][blockSize];
    static float latency = 0, freeWheeling = 0, enabled = 1;
    alignas (8) static char atomIn[4096], atomOut[16384];

    for (std::uint32_t channel = 0; channel < 2; ++channel)
    {
        descriptor->connect_port (instance, channel, inputs[channel]);
        descriptor->connect_port (instance, 2 + channel, outputs[channel]);
    }

    descriptor->connect_port (instance, 4, atomIn);
    descriptor->connect_port (instance, 5, atomOut);
    descriptor->connect_port (instance, 6, &latency);
    descriptor->connect_port (instance, 7, &freeWheeling);
    descriptor->connect_port (instance, 8, &enabled);
    descriptor->activate (instance);

    const auto identifiesBefore = count (readFile (trace), "host->dev identify");
    const auto started = Clock::now();
    auto reachedAt = Clock::time_point {};
    const auto elapsedMs = [] (Clock::time_point since)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - since).count();
    };

    while (elapsedMs (started) < connectWaitMs)
    {
        auto* input = reinterpret_cast<LV2_Atom_Sequence*> (atomIn);
        input->atom.size = sizeof (LV2_Atom_Sequence_Body);
        input->atom.type = mapUri (nullptr, LV2_ATOM__Sequence);
        input->body = { 0, 0 };
        auto* output = reinterpret_cast<LV2_Atom*> (atomOut);
        output->size = sizeof (atomOut) - sizeof (LV2_Atom);
        output->type = mapUri (nullptr, LV2_ATOM__Chunk);
        descriptor->run (instance, blockSize);

        if (reachedAt == Clock::time_point {} && count (readFile (trace), "host->dev identify") > identifiesBefore)
            reachedAt = Clock::now();

        if (reachedAt != Clock::time_point {} && elapsedMs (reachedAt) >= holdMs)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    descriptor->deactivate (instance);
    descriptor->cleanup (instance);
    dlclose (library);

    if (reachedAt == Clock::time_point {})
        return "the instance did not reach the device";

    return {};
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && std::strcmp (argv[1], "--help") == 0)
    {
        std::printf ("usage: kolt_plugin_unload_probe PLUGIN.so SIM FOLDER\n");
        return 0;
    }

    if (argc != 4)
    {
        std::fprintf (stderr, "usage: kolt_plugin_unload_probe PLUGIN.so SIM FOLDER\n");
        return 2;
    }

    mkdir (argv[3], 0755);
    char* absolute = realpath (argv[3], nullptr);
    const std::string plugin = argv[1], folder = absolute != nullptr ? absolute : argv[3];
    std::free (absolute);
    const auto config = folder + "/config";
    mkdir (config.c_str(), 0755);
    mkdir ((config + "/QuorvanKolt").c_str(), 0755);
    setenv ("XDG_CONFIG_HOME", config.c_str(), 1);

    const auto link = folder + "/port", trace = folder + "/sim-trace.txt";
    unlink (link.c_str());
    Simulator sim (argv[2], link, trace);

    for (int i = 0; i < 500 && access (link.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    std::ofstream (config + "/QuorvanKolt/settings.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"port\" val=\"" << link
        << "\"/>\n</PROPERTIES>\n";

    int failures = 0;

    for (int round = 0; round < rounds; ++round)
    {
        // From the first answer on to well past the handshake: the port is closing at a different point each time.
        const int holdMs = round * round * 8;
        const auto started = Clock::now();
        const auto problem = runRound (plugin, trace, holdMs);
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started).count();
        const bool ok = problem.empty() && tookMs < roundLimitMs;
        std::printf ("%s round %d: unloaded %d ms after the first request reached the device, round took %lld ms%s%s\n",
                     ok ? "PASS" : "FAIL", round + 1, holdMs, static_cast<long long> (tookMs),
                     problem.empty() ? "" : ": ", problem.c_str());
        failures += ok ? 0 : 1;
    }

    // Anything of the plugin's still running after its unload would have to survive this.
    std::this_thread::sleep_for (std::chrono::seconds (2));
    std::printf ("PASS the host lives on after %d unloads\n", rounds);
    return failures == 0 ? 0 : 1;
}
