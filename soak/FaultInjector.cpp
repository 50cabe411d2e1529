// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "soak/FaultInjector.h"

#include "controls/ControlBlocks.h"
#include "link/DeviceCommands.h"

namespace kolt::soak
{

namespace
{
/** Commands a fault may be aimed at: the handshake's, a write's and both block reads'. */
constexpr int aimedCommands[] = { 0,
                                  device::identifyCommand,
                                  device::statusCommand,
                                  device::setControlCommand,
                                  controlBlocks::readControlsCommand,
                                  controlBlocks::readExpandedControlsCommand };
} // namespace

// The device is held by reference and must outlive this object, because the destructor still
// changes it through stop(). One seed fixes the stream of random numbers, but how it is spent also
// depends on whether the device is found hung up.
FaultInjector::FaultInjector (sim::SimulatedDevice& deviceToDisturb, std::uint32_t seed)
    : device (deviceToDisturb)
    , random (seed)
{
}

FaultInjector::~FaultInjector()
{
    // A std::thread destroyed while still joinable ends the program, so the join in stop() must
    // come first.
    stop();
}

void FaultInjector::start()
{
    if (! thread.joinable())
        thread = std::thread ([this] { run(); });
}

void FaultInjector::stop()
{
    {
        // Setting the flag under the lock that the waiter holds while testing it keeps the wake-up
        // from falling between that test and the wait.
        const std::lock_guard<std::mutex> hold (stateLock);
        stopRequested = true;
    }

    stopSignal.notify_all();

    // The join comes before changeLock is taken, since the thread may need that lock to finish its
    // last change. For the same reason the caller must not hold a Pause here. The test lets stop()
    // run twice, or without a start().
    if (thread.joinable())
        thread.join();

    const std::lock_guard<std::mutex> hold (changeLock);
    device.setSettings (healthySettings (true));

    if (device.isHungUp())
        device.reappear();
}

FaultInjector::Pause FaultInjector::pause()
{
    return Pause (changeLock);
}

std::map<std::string, int> FaultInjector::getCounts() const
{
    // The caller gets a copy, so later changes do not show in it.
    const std::lock_guard<std::mutex> hold (stateLock);
    return counts;
}

sim::DeviceSettings FaultInjector::healthySettings (bool wireRate)
{
    sim::DeviceSettings settings;
    settings.wireRate = wireRate;
    return settings;
}

//==============================================================================
void FaultInjector::run()
{
    std::uniform_int_distribution<int> dwellMs (10, longestDwellMs);

    while (sleepUnlessStopped (dwellMs (random)))
        changeOnce();
}

// Runs on the injector's thread and makes one move: bring back a vanished port, take the port away
// for a while, or set new settings. Waits happen outside changeLock, so a Pause is not kept
// waiting for a whole absence.
void FaultInjector::changeOnce()
{
    std::uniform_int_distribution<int> percent (0, 99);
    std::uniform_int_distribution<int> absenceMs (0, longestAbsenceMs);

    if (device.isHungUp())
    {
        // Its port vanished (hangUpAfter, or a hang-up below); it comes back under a new path.
        if (! sleepUnlessStopped (absenceMs (random)))
            return;

        const auto hold = pause();
        device.reappear();
        count ("reappearance");
        return;
    }

    // Values 0 to 5 out of 0 to 99 pass, so 6 in 100 changes of a present device pull the port at
    // once.
    if (percent (random) < 6)
    {
        {
            // The inner scope frees changeLock before the absence, so a Pause can also be taken
            // while the port is gone.
            const auto hold = pause();
            device.hangUp();
            count ("hang-up now");
        }

        // When a stop cuts the absence short the port stays away, and stop() brings it back after
        // the join.
        if (! sleepUnlessStopped (absenceMs (random)))
            return;

        const auto hold = pause();
        device.reappear();
        count ("reappearance");
        return;
    }

    std::string kind;
    const auto settings = randomSettings (kind);

    const auto hold = pause();
    device.setSettings (settings);
    count (kind);
}

// Each call starts from healthy settings and adds at most one kind of fault, so faults do not
// build up from change to change. It sets kind on each path, as the caller counts under that name.
sim::DeviceSettings FaultInjector::randomSettings (std::string& kind)
{
    std::uniform_int_distribution<int> percent (0, 99);
    std::uniform_int_distribution<int> faultKind (0, 17);
    std::uniform_int_distribution<std::size_t> aimed (0, std::size (aimedCommands) - 1);

    auto settings = healthySettings (percent (random) < 50);

    // About a third of the changes bring the device back to health, so that
    // connections get through and connected passes pile up between faults.
    if (percent (random) < 35)
    {
        kind = "healthy";
        return settings;
    }

    switch (faultKind (random))
    {
        case 0:
            settings.silent = true;
            kind = "silent";
            break;
        case 1:
            settings.answerLimit = std::uniform_int_distribution<int> (0, 12) (random);
            kind = "answer limit";
            break;
        case 2:
            settings.delayMs = std::uniform_int_distribution<int> (1, 1200) (random);
            kind = "late answers";
            break;
        case 3:
            settings.corruptChecksum = true;
            settings.faultCommand = aimedCommands[aimed (random)];
            kind = "bad checksum";
            break;
        case 4:
            settings.corruptSequence = true;
            settings.faultCommand = aimedCommands[aimed (random)];
            kind = "bad sequence";
            break;
        case 5:
            settings.corruptCommand = true;
            settings.faultCommand = aimedCommands[aimed (random)];
            kind = "bad command byte";
            break;
        case 6:
            settings.corruptHeader = true;
            settings.faultCommand = aimedCommands[aimed (random)];
            kind = "bad header";
            break;
        case 7:
            settings.oversizeLength = true;
            settings.faultCommand = aimedCommands[aimed (random)];
            kind = "oversize length";
            break;
        case 8:
            // Skips entry 0 of the six: draws 0 to 4 give entries 1 to 5, and draw 5 wraps to
            // entry 1, which is thus picked twice as often as the others.
            settings.strayByteCommand = aimedCommands[1 + aimed (random) % (std::size (aimedCommands) - 1)];
            kind = "stray byte";
            break;
        case 9:
            settings.pieces = std::uniform_int_distribution<int> (2, 8) (random);
            settings.pieceGapMs = std::uniform_int_distribution<int> (0, 40) (random);
            kind = "split answers";
            break;
        case 10:
            settings.identity = "QUORVAN/2";
            kind = "wrong identity";
            break;
        case 11:
            settings.firmwareId = 59390;
            kind = "wrong firmware";
            break;
        case 12:
            settings.sampleRate = 44100;
            kind = "wrong sample rate";
            break;
        case 13:
            settings.statusLength = std::uniform_int_distribution<std::size_t> (0, 31) (random);
            kind = "short status";
            break;
        case 14:
            if (percent (random) < 50)
                settings.controlBlockLength = std::uniform_int_distribution<std::size_t> (0, 109) (random);
            else
                settings.expandedBlockLength = std::uniform_int_distribution<std::size_t> (0, 63) (random);

            kind = "short control block";
            break;
        case 15:
            settings.lineIn = static_cast<std::uint16_t> (percent (random) % 2);
            settings.losses = std::uniform_int_distribution<std::uint32_t> (0, 0xFFFFFFFF) (random);
            settings.errors = std::uniform_int_distribution<std::uint32_t> (0, 1000) (random);
            kind = "status counters";
            break;
        case 16:
            settings.ignoreWrites = true;
            kind = "ignored writes";
            break;
        // Takes 17, the one drawn value without its own case; a new case needs a higher upper
        // bound in faultKind.
        default:
            settings.hangUpAfter = std::uniform_int_distribution<int> (0, 20) (random);
            kind = "hang-up after requests";
            break;
    }

    return settings;
}

void FaultInjector::count (const std::string& kind)
{
    const std::lock_guard<std::mutex> hold (stateLock);
    // The first use of a name creates its entry at zero, so kinds that never came up are absent
    // from the map.
    ++counts[kind];
}

bool FaultInjector::sleepUnlessStopped (int ms)
{
    std::unique_lock<std::mutex> hold (stateLock);
    // The wait returns the flag's value, so false here means a stop was requested, even before the
    // wait began. The lock is released while waiting, which lets counts be read meanwhile.
    return ! stopSignal.wait_for (hold, std::chrono::milliseconds (ms), [this] { return stopRequested; });
}

} // namespace kolt::soak
