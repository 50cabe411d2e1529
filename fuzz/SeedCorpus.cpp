// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*  kolt_fuzz_seeds: writes the seed corpus of the fuzz targets.

        kolt_fuzz_seeds fuzz/corpus

    Each seed is a real exchange of the handshake or the read-out, or one of the
    edge cases of the response checks, laid out as its target reads its input
    (the flags byte and numbers in front, see each target's source). The files
    are committed; run this again only when a layout or a frame changes.
    Reproducers of past findings are committed next to them by hand.
*/

#include "controls/ControlBlocks.h"
#include "controls/ControlTable.h"
#include "fuzz/FuzzSupport.h"
#include "link/DeviceCommands.h"
#include "link/Frame.h"
#include "plugin/state/PluginState.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
using kolt::Payload;
namespace device = kolt::device;
namespace controlBlocks = kolt::controlBlocks;

/** Appends values little-endian, `width` bytes each. */
void append (Payload& bytes, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.push_back (static_cast<std::uint8_t> ((value >> (8 * i)) & 0xFF));
}

Payload concat (Payload first, const Payload& second)
{
    first.insert (first.end(), second.begin(), second.end());
    return first;
}

Payload bytesOf (const char* text) { return Payload (text, text + std::strlen (text)); }

/** The device's answer to (command, sequence): the request layout with bit 7 set in the command. */
Payload answer (int command, std::uint32_t sequence, const Payload& payload)
{
    return kolt::buildRequestFrame (command | kolt::frame::responseBit, sequence, payload);
}

Payload statusRecord (std::uint32_t sampleRate, std::uint32_t losses, std::uint32_t errors,
                      std::uint16_t firmwareId, std::uint16_t lineIn)
{
    using namespace device::status;

    // The bytes between the fields are not read by the host; a device leaves them zero.
    Payload record (recordSize, 0);
    const auto put = [&record] (std::size_t offset, std::uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            record[offset + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> ((value >> (8 * i)) & 0xFF);
    };

    put (sampleRateOffset, sampleRate, 4);
    put (lossesOffset, losses, 4);
    put (errorsOffset, errors, 4);
    put (firmwareIdOffset, firmwareId, 2);
    put (lineInOffset, lineIn, 2);
    return record;
}

Payload typicalStatusRecord() { return statusRecord (device::requiredSampleRate, 0, 7, device::requiredFirmwareId, 1); }

/** A control block as a device in use holds it: slot k holds 1000 k + 3, control 32 (routes) 0x2A. */
Payload controlBlock()
{
    Payload block;

    for (std::uint32_t slot = 0; slot < 32; ++slot)
        append (block, 1000 * slot + 3, 2);

    block.resize (controlBlocks::controlBlockSize, 0);
    block[controlBlocks::byteControlOffset] = 0x2A;
    block[controlBlocks::byteControlOffset + 1] = 0xFF; // must not reach control 32
    return block;
}

Payload expandedBlock (std::size_t size)
{
    Payload block;

    for (std::uint32_t slot = 0; 2 * slot + 1 < size; ++slot)
        append (block, 0xFFFF - 997 * slot, 2);

    block.resize (size, 0x5A);
    return block;
}

Payload truncated (Payload bytes, std::size_t size)
{
    bytes.resize (size);
    return bytes;
}

/** Writes one target's seeds into folder/target. */
class SeedWriter
{
public:
    SeedWriter (const std::filesystem::path& folder, const char* target)
        : directory (folder / target)
    {
        std::filesystem::create_directories (directory);
    }

    void write (const char* name, const Payload& input)
    {
        std::ofstream file (directory / name, std::ios::binary | std::ios::trunc);
        file.write (reinterpret_cast<const char*> (input.data()), static_cast<std::streamsize> (input.size()));

        if (! file)
            throw std::runtime_error ("cannot write " + (directory / name).string());
    }

private:
    std::filesystem::path directory;
};

/** Input of kolt_fuzz_response: flags, command (i16), sequence (u32), received bytes. */
Payload responseInput (std::uint8_t flags, int command, std::uint32_t sequence, const Payload& received)
{
    Payload input { flags };
    append (input, static_cast<std::uint32_t> (command), 2);
    append (input, sequence, 4);
    return concat (input, received);
}

void writeResponseSeeds (const std::filesystem::path& folder)
{
    SeedWriter seeds (folder, "kolt_fuzz_response");
    const auto identifyAnswer = answer (device::identifyCommand, 0, bytesOf (device::identity));

    seeds.write ("identify_answer", responseInput (0, device::identifyCommand, 0, identifyAnswer));
    seeds.write ("status_answer", responseInput (0, device::statusCommand, 1, answer (device::statusCommand, 1, typicalStatusRecord())));
    seeds.write ("control_block_answer", responseInput (0, controlBlocks::readControlsCommand, 2, answer (controlBlocks::readControlsCommand, 2, controlBlock())));
    seeds.write ("expanded_block_answer", responseInput (0, controlBlocks::readExpandedControlsCommand, 3, answer (controlBlocks::readExpandedControlsCommand, 3, expandedBlock (64))));
    seeds.write ("set_control_answer", responseInput (0, device::setControlCommand, 4, answer (device::setControlCommand, 4, {})));
    seeds.write ("largest_answer", responseInput (0, device::statusCommand, 0xFFFFFFFF, answer (device::statusCommand, 0xFFFFFFFF, Payload (1024, 0xA5))));

    auto tooLong = answer (device::statusCommand, 5, Payload (1025, 0));
    seeds.write ("length_1025_header", responseInput (0, device::statusCommand, 5, truncated (tooLong, 10)));

    seeds.write ("stray_byte_before", responseInput (0, device::identifyCommand, 0, concat ({ 0x00 }, identifyAnswer)));
    seeds.write ("trailing_byte", responseInput (0, device::identifyCommand, 0, concat (identifyAnswer, { 0x00 })));

    // The identify request quoted in the protocol documentation, taken for its own
    // answer: its command byte lacks bit 7.
    const Payload identifyRequest { 0x51, 0x55, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8C, 0xCE };
    seeds.write ("identify_request_as_answer", responseInput (0, device::identifyCommand, 0, identifyRequest));

    auto swappedCrc = identifyAnswer;
    std::swap (swappedCrc[swappedCrc.size() - 2], swappedCrc[swappedCrc.size() - 1]);
    seeds.write ("checksum_high_byte_first", responseInput (0, device::identifyCommand, 0, swappedCrc));

    seeds.write ("nine_wrong_bytes", responseInput (0, device::identifyCommand, 0, Payload (9, 0xFF)));

    // Garbage header and checksum around a real record, for the repair mode to mend.
    auto garbled = answer (device::statusCommand, 1, typicalStatusRecord());
    std::fill (garbled.begin() + 3, garbled.begin() + 8, 0xEE);
    garbled[garbled.size() - 1] ^= 0x5A;
    seeds.write ("repair_status_answer", responseInput (kolt::fuzz::flags::repair, device::statusCommand, 77, garbled));
    seeds.write ("repair_keeping_trailing_bytes", responseInput (kolt::fuzz::flags::repair | kolt::fuzz::flags::keepTrailingBytes, device::identifyCommand, 9, concat (identifyAnswer, { 0x51, 0x55 })));
}

/** Input of kolt_fuzz_control_blocks: flags, sequence (u32), split (u16), both parts. */
Payload controlBlocksInput (std::uint8_t flags, std::uint32_t sequence, const Payload& first, const Payload& second)
{
    Payload input { flags };
    append (input, sequence, 4);
    append (input, static_cast<std::uint32_t> (first.size()), 2);
    return concat (concat (input, first), second);
}

void writeControlBlocksSeeds (const std::filesystem::path& folder)
{
    SeedWriter seeds (folder, "kolt_fuzz_control_blocks");

    seeds.write ("blocks", controlBlocksInput (0, 0, controlBlock(), expandedBlock (64)));
    seeds.write ("long_expanded_block", controlBlocksInput (0, 0, controlBlock(), expandedBlock (200)));
    seeds.write ("expanded_block_63", controlBlocksInput (0, 0, controlBlock(), expandedBlock (63)));
    seeds.write ("control_block_109", controlBlocksInput (0, 0, truncated (controlBlock(), 109), expandedBlock (64)));
    seeds.write ("control_block_111", controlBlocksInput (0, 0, concat (controlBlock(), { 0 }), expandedBlock (64)));
    seeds.write ("all_ones", controlBlocksInput (0, 0, Payload (110, 0xFF), Payload (64, 0xFF)));

    const std::uint32_t sequence = 2;
    seeds.write ("answers", controlBlocksInput (kolt::fuzz::flags::repair, sequence, answer (controlBlocks::readControlsCommand, sequence, controlBlock()), answer (controlBlocks::readExpandedControlsCommand, sequence + 1, expandedBlock (64))));
}

/** Input of kolt_fuzz_status_record: flags, sequence (u32), payload or answer. */
Payload statusInput (std::uint8_t flags, std::uint32_t sequence, const Payload& body)
{
    Payload input { flags };
    append (input, sequence, 4);
    return concat (input, body);
}

void writeStatusRecordSeeds (const std::filesystem::path& folder)
{
    SeedWriter seeds (folder, "kolt_fuzz_status_record");

    seeds.write ("record_line_in", statusInput (0, 0, typicalStatusRecord()));
    seeds.write ("record_stopped_largest_counts", statusInput (0, 0, statusRecord (device::requiredSampleRate, 0xFFFFFFFF, 0xFFFFFFFF, device::requiredFirmwareId, 0)));
    seeds.write ("record_line_in_high_byte", statusInput (0, 0, statusRecord (device::requiredSampleRate, 3, 0, device::requiredFirmwareId, 0x0100)));
    seeds.write ("record_wrong_rate", statusInput (0, 0, statusRecord (44100, 0, 0, device::requiredFirmwareId, 1)));
    seeds.write ("record_wrong_firmware", statusInput (0, 0, statusRecord (device::requiredSampleRate, 0, 0, 59390, 1)));
    seeds.write ("record_3_bytes", statusInput (0, 0, truncated (typicalStatusRecord(), 3)));
    seeds.write ("record_29_bytes", statusInput (0, 0, truncated (typicalStatusRecord(), 29)));
    seeds.write ("record_30_bytes", statusInput (0, 0, truncated (typicalStatusRecord(), 30)));
    seeds.write ("record_31_bytes", statusInput (0, 0, truncated (typicalStatusRecord(), 31)));
    seeds.write ("identity", statusInput (0, 0, bytesOf (device::identity)));
    seeds.write ("identity_with_terminator", statusInput (0, 0, concat (bytesOf (device::identity), { 0 })));
    seeds.write ("identity_lower_case", statusInput (0, 0, bytesOf ("quorvan/1")));
    seeds.write ("status_answer", statusInput (kolt::fuzz::flags::repair, 1, answer (device::statusCommand, 1, typicalStatusRecord())));
}

/** Input of kolt_fuzz_sim_requests: flags (repair bit and chunk size), the stream. */
Payload simInput (bool repair, std::size_t chunkSize, const Payload& stream)
{
    const auto flags = static_cast<std::uint8_t> (((chunkSize - 1) << 1) | (repair ? kolt::fuzz::flags::repair : 0));
    return concat ({ flags }, stream);
}

void writeSimRequestSeeds (const std::filesystem::path& folder)
{
    SeedWriter seeds (folder, "kolt_fuzz_sim_requests");

    const auto identify = kolt::buildRequestFrame (device::identifyCommand, 0, {});
    const auto status = kolt::buildRequestFrame (device::statusCommand, 1, {});
    const auto handshake = concat (concat (concat (identify, status),
                                           kolt::buildRequestFrame (controlBlocks::readControlsCommand, 2, {})),
                                   kolt::buildRequestFrame (controlBlocks::readExpandedControlsCommand, 3, {}));
    const auto setControl = kolt::buildRequestFrame (device::setControlCommand, 4, device::controlWritePayload (3, 0x1234));

    seeds.write ("identify_request", simInput (false, 128, identify));
    seeds.write ("handshake_in_7_byte_chunks", simInput (false, 7, handshake));
    seeds.write ("set_control_byte_by_byte", simInput (false, 1, setControl));
    seeds.write ("one_shot_command", simInput (false, 16, kolt::buildRequestFrame (0x42, 9, {})));
    seeds.write ("noise_then_request", simInput (false, 1, concat ({ 0x00, 0x51, 0x00, 0x55, 0x51 }, status)));
    seeds.write ("bad_version_then_request", simInput (false, 5, concat ({ 0x51, 0x55, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0 }, status)));

    auto badChecksum = identify;
    badChecksum.back() ^= 0x01;
    seeds.write ("bad_checksum_then_request", simInput (false, 3, concat (badChecksum, identify)));
    seeds.write ("request_then_lone_start_byte", simInput (false, 12, concat (setControl, { 0x51 })));

    // Damaged frames for the repair mode to mend into requests.
    auto damaged = concat (handshake, setControl);

    for (std::size_t i = 0; i < damaged.size(); i += 5)
        damaged[i] ^= 0x24;

    seeds.write ("repair_handshake", simInput (true, 11, damaged));
}
/** Seeds of kolt_fuzz_plugin_state: a whole state, and the ways a saved one goes wrong. */
void writePluginStateSeeds (const std::filesystem::path& folder)
{
    SeedWriter seeds (folder, "kolt_fuzz_plugin_state");

    kolt::PluginState state;
    state.portAlias = "/dev/serial/by-id/usb-QUORVAN_Kolt_0001-if00";
    state.portName = "/dev/ttyACM0";

    for (const auto& control : kolt::controlTable)
        state.values[control.id] = control.maximum;

    state.values[20] = 1;
    state.values[18] = 9; // above its maximum, as a device may hold it
    state.valuesAreOwn = true;

    const auto text = state.toXmlText().toStdString();
    const Payload whole (text.begin(), text.end());
    const auto future = juce::String (text).replace ("version=\"2\"", "version=\"3\"").toStdString();

    seeds.write ("whole_state", whole);
    seeds.write ("cut_short", truncated (whole, whole.size() / 2));
    seeds.write ("future_version", Payload (future.begin(), future.end()));
    seeds.write ("no_port", bytesOf ("<QuorvanKoltState version=\"1\"><Control id=\"3\" value=\"7\"/></QuorvanKoltState>"));

    state.valuesAreOwn = false;
    const auto notOwn = state.toXmlText().toStdString();
    seeds.write ("values_not_own", Payload (notOwn.begin(), notOwn.end()));

    // Broken entity references that sent JUCE's parser past the end of its buffer.
    seeds.write ("broken_references", Payload { 0x3c, 0x76, 0x3e, 0x01, 0x26, 0x26, 0x23, 0x78, 0x26,
                                                0x76, 0x26, 0x23, 0x78, 0x26, 0x26, 0x23, 0x78, 0x30 });
    seeds.write ("broken_references_in_text", bytesOf ("<v> &&#x&v&#x&&#x0"));
}
/** Seeds of kolt_fuzz_xml_reader: a settings file with every kind of reference, the
    same as people save it (a byte-order mark, a comment, CR LF; UTF-16), a document
    type with entities, and the broken references that sent JUCE's parser past the
    end of its buffer.
*/
void writeXmlReaderSeeds (const std::filesystem::path& folder)
{
    SeedWriter seeds (folder, "kolt_fuzz_xml_reader");

    seeds.write ("settings", bytesOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                      "  <VALUE name=\"port\" val=\"/dev/serial/by-id/usb-a &amp; b &#x41;&#66;&lt;&gt;&quot;&apos;\"/>\n"
                                      "</PROPERTIES>\n"));
    seeds.write ("broken_references", Payload { 0x3c, 0x76, 0x3e, 0x01, 0x26, 0x26, 0x23, 0x78, 0x26,
                                                0x76, 0x26, 0x23, 0x78, 0x26, 0x26, 0x23, 0x78, 0x30 });
    seeds.write ("broken_references_in_text", bytesOf ("<v> &&#x&v&#x&&#x0"));
    seeds.write ("edited_in_notepad", bytesOf ("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PROPERTIES>\r\n"
                                               "  <!-- the bench -->\r\n  <VALUE name='port' val=\"COM14\">a<![CDATA[<b>]]>"
                                               "&#13;</VALUE >\r\n</PROPERTIES >\r\n"));
    seeds.write ("utf16", Payload { 0xFF, 0xFE, '<', 0, 'a', 0, ' ', 0, 'b', 0, '=', 0, '"', 0, 0x3D, 0xD8, 0x00,
                                    0xDE, '"', 0, '/', 0, '>', 0 });
    seeds.write ("entities", bytesOf ("<!DOCTYPE a [<!ENTITY b \"&c;&c;\"><!ENTITY c \"x\">]><a v=\"&b;\"/>"));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: kolt_fuzz_seeds <corpus folder>\n");
        return 2;
    }

    const std::filesystem::path folder (argv[1]);
    writeResponseSeeds (folder);
    writeControlBlocksSeeds (folder);
    writeStatusRecordSeeds (folder);
    writeSimRequestSeeds (folder);
    writePluginStateSeeds (folder);
    writeXmlReaderSeeds (folder);
    return 0;
}
