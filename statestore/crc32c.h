#pragma once

#include <QByteArrayView>

#include <cstdint>

// CRC-32C (Castagnoli), as iSCSI and ext4 use it: finds every burst error
// of up to 32 bits and far more than CRC-32 does in short records. `crc` is
// the value of the bytes before these, so that a record can be summed in
// pieces: Crc32c(b, Crc32c(a)) == Crc32c(a + b). Crc32c("123456789") is
// 0xE3069283.
std::uint32_t Crc32c(QByteArrayView bytes, std::uint32_t crc = 0);
