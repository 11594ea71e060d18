/*
 * Pins the 24-byte frames exchanged with the device: the request bytes, the checksum, the rules
 * for accepting a response, and the text taken from its version field. The response helper builds
 * frames whose fixed bytes and checksum are right, so a refusal can be traced to the one thing a
 * test changes. It takes the checksum from the code under test, which is why the request test
 * compares against fixed bytes instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wrapper/CdcProtocol.h"

namespace protocol = cdc::protocol;

namespace
{

cdc::Frame response (std::uint8_t command, std::uint8_t type, const std::vector<std::uint8_t>& payload)
{
    cdc::Frame frame{};
    frame[0] = 0xF0;
    frame[1] = 0x15;
    frame[2] = command;
    frame[3] = type;
    // The payload field is bytes 7 to 22. Longer input is cut after sixteen bytes, shorter input
    // leaves zeros behind it.
    for (std::size_t i = 0; i < payload.size() && i < 16; ++i)
        frame[7 + i] = payload[i];
    frame[23] = 0xF7;
    // Comes after the other bytes, because the sum depends on the command, type and payload.
    frame[4] = protocol::checksum (frame);
    return frame;
}

std::vector<std::uint8_t> text (const std::string& s)
{
    return {s.begin(), s.end()};
}

} // namespace

TEST (CdcProtocol, RequestsAreTheDocumentedBytes)
{
    const auto mcu = protocol::versionRequest (1);
    const auto esp = protocol::versionRequest (3);
    const auto dfu = protocol::dfuRequest();
    // The checksum brings the sum to a multiple of 128: 0x7E + 1 is 127, so 1 is missing; 0x7E + 3
    // is 129, so 127 (0x7F); 0x7F + 0x10 + 1 is 144, so 112 (0x70).
    EXPECT_EQ (mcu[4], 0x01);
    EXPECT_EQ (esp[4], 0x7F);
    EXPECT_EQ (dfu[4], 0x70);
    EXPECT_EQ (protocol::formatFrame (mcu), "F0 15 7E 00 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F7 ");
    EXPECT_EQ (protocol::formatFrame (esp), "F0 15 7E 00 7F 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F7 ");
    EXPECT_EQ (protocol::formatFrame (dfu), "F0 15 7F 10 70 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F7 ");
}

TEST (CdcProtocol, ChecksumCoversBytes2To22ExceptChecksumAndByte6)
{
    auto frame = response (0x7E, 0x60, text ("1.2.3"));
    const auto sum = protocol::checksum (frame);
    frame[6] = 0x55;
    frame[0] = 0x00;
    frame[23] = 0x00;
    frame[4] = 0x33;
    EXPECT_EQ (protocol::checksum (frame), sum);
    frame[5] = 0x01;
    // One more in byte 5 takes one off the checksum, here from 0x30 to 0x2F; adding 127 modulo 128
    // is that step without going below zero.
    EXPECT_EQ (protocol::checksum (frame), (sum + 127) % 128);
    // Large sums wrap to 7 bits: sixteen 0xFF bytes.
    cdc::Frame full{};
    for (std::size_t i = 7; i <= 22; ++i)
        full[i] = 0xFF;
    EXPECT_EQ (protocol::checksum (full), (128 - (16 * 0xFF) % 128) % 128);
}

TEST (CdcProtocol, ResponseValidation)
{
    const auto good = response (0x7E, 0x60, text ("1.2.3"));
    EXPECT_TRUE (protocol::isValidResponse (good, 0x7E));
    EXPECT_FALSE (protocol::isValidResponse (good, 0x7F)) << "command byte must echo the request";
    EXPECT_TRUE (protocol::isValidResponse (response (0x7E, 0x70, {}), 0x7E));
    // The checksum is right here, so the type byte alone causes the refusal.
    EXPECT_FALSE (protocol::isValidResponse (response (0x7E, 0x61, {}), 0x7E));
    EXPECT_FALSE (protocol::isValidResponse (response (0x7E, 0x40, {}), 0x7E));

    auto byte6 = good;
    byte6[6] = 0x42;
    EXPECT_TRUE (protocol::isValidResponse (byte6, 0x7E));

    const auto broken = [&] (std::size_t index, std::uint8_t value)
    {
        auto frame = good;
        frame[index] = value;
        return frame;
    };
    EXPECT_FALSE (protocol::isValidResponse (broken (0, 0xF1), 0x7E));
    EXPECT_FALSE (protocol::isValidResponse (broken (1, 0x16), 0x7E));
    EXPECT_FALSE (protocol::isValidResponse (broken (4, static_cast<std::uint8_t> (good[4] ^ 1)), 0x7E));
    EXPECT_FALSE (protocol::isValidResponse (broken (9, 0x00), 0x7E)) << "payload change breaks the checksum";
    EXPECT_FALSE (protocol::isValidResponse (broken (23, 0x00), 0x7E));
    EXPECT_FALSE (protocol::isValidResponse (std::span (good).first (23), 0x7E));
    EXPECT_FALSE (protocol::isValidResponse ({}, 0x7E));
}

TEST (CdcProtocol, VersionDecoding)
{
    struct Case
    {
        std::vector<std::uint8_t> payload;
        std::string expected;
    };
    // The field ends at its first zero byte or after sixteen bytes. If what precedes is printable,
    // it is the text; a single byte outside that range, such as 0x05 or 0x7F, turns the whole into
    // hexadecimal, printable bytes included.
    const Case cases[] = {
        {text ("1.2.3"), "1.2.3"},
        {text ("V1.02.0003-beta.7"), "V1.02.0003-beta."}, // sixteen printable bytes fill the field
        {{0x01, 0x02, 0x03}, "01 02 03"},
        {{}, ""},
        {{0x00, '1', '2'}, ""},
        {{'1', '.', 0x05, '3'}, "31 2E 05 33"},
        {{0x7F, 'a'}, "7F 61"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
        {{' ', '2'}, " 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (protocol::decodeVersion (response (0x7E, 0x60, c.payload)), c.expected) << c.expected;
}
