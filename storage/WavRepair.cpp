#include "WavRepair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "WavHeader.h"

namespace velmora::storage {

namespace {

using namespace wav;

bool fourCcAt(const std::vector<unsigned char>& head, std::int64_t offset, const char* fourCc) {
    return offset >= 0 && offset + 4 <= std::int64_t(head.size()) &&
           std::memcmp(&head[std::size_t(offset)], fourCc, 4) == 0;
}

bool isWave(const std::vector<unsigned char>& head, std::int64_t offset) {
    return (fourCcAt(head, offset, "RIFF") || fourCcAt(head, offset, "RF64")) &&
           fourCcAt(head, offset + 8, "WAVE");
}

// Where the RIFF file starts: 0, or past a zero block of a power of two in size that a run ending
// while the block went in at the crossing leaves. -1 when neither holds a WAV file.
std::int64_t waveBase(const std::vector<unsigned char>& head) {
    if (isWave(head, 0)) return 0;
    const auto nonZero = std::find_if(head.begin(), head.end(), [](auto b) { return b != 0; });
    const std::int64_t base = nonZero - head.begin();
    if (base < 512 || (base & (base - 1)) != 0 || !fourCcAt(head, base, "RIFF") ||
        !isWave(head, base))
        return -1;
    return base;
}

// The format of a 16-byte or longer fmt chunk's body, when it is one this program writes.
std::optional<base::AudioFormat> pcmFormat(const unsigned char* f) {
    base::AudioFormat format;
    format.channels = int(read16(f + 2));
    format.sampleRate = int(read32(f + 4));
    format.bitsPerSample = int(read16(f + 14));
    if (read16(f) != 1 || !format.supported() || int(read16(f + 12)) != format.frameBytes() ||
        read32(f + 8) != std::uint32_t(format.sampleRate * format.frameBytes()))
        return std::nullopt;
    return format;
}

// Walks the chunks from the start of the RIFF file to the data chunk, filling in the layout.
bool readChunks(WavLayout& layout) {
    const std::vector<unsigned char>& head = layout.head;
    bool haveFormat = false;
    int chunks = 0;
    for (std::int64_t pos = layout.base + 12; pos + 8 <= std::int64_t(head.size());) {
        const std::uint32_t chunkSize = read32(&head[std::size_t(pos) + 4]);
        ++chunks;
        if (fourCcAt(head, pos, "data")) {
            layout.dataOffset = pos + 8;
            layout.reservedLayout = layout.base == 0 && layout.dataOffset == kReservedHeader &&
                                    chunks == 3 && fourCcAt(head, 12, "JUNK") &&
                                    read32(&head[16]) == 28;
            return haveFormat && (!layout.rf64 || layout.ds64 >= 0);
        }
        if (fourCcAt(head, pos, "ds64") && chunkSize >= 28) layout.ds64 = pos;
        if (fourCcAt(head, pos, "fmt ")) {
            if (chunkSize < 16 || pos + 24 > std::int64_t(head.size())) return false;
            const auto format = pcmFormat(&head[std::size_t(pos) + 8]);
            if (!format) return false;
            layout.format = *format;
            haveFormat = true;
        }
        pos += 8 + std::int64_t(chunkSize) + (chunkSize & 1);
    }
    return false;
}

std::vector<unsigned char> u32Bytes(std::uint64_t value) {
    Bytes bytes;
    bytes.u32(value);
    return bytes.bytes();
}

}  // namespace

std::optional<WavLayout> readWavLayout(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    WavLayout layout;
    layout.size = st.st_size;
    layout.head.resize(std::size_t(std::min<std::int64_t>(layout.size, kLargestBlock + 4096)));
    if (::pread(fd, layout.head.data(), layout.head.size(), 0) != ssize_t(layout.head.size()))
        return std::nullopt;
    layout.base = waveBase(layout.head);
    if (layout.base < 0) return std::nullopt;
    layout.rf64 = fourCcAt(layout.head, layout.base, "RF64");
    if (!readChunks(layout)) return std::nullopt;
    return layout;
}

std::optional<HeaderRepair> decideRepair(const WavLayout& layout) {
    const std::int64_t frame = layout.format.frameBytes();
    const std::int64_t whole =
        std::max<std::int64_t>(0, (layout.size - layout.dataOffset) / frame * frame);
    if (whole == 0) return std::nullopt;
    HeaderRepair repair;
    repair.format = layout.format;
    repair.declared = whole;
    repair.length = layout.dataOffset + whole;
    repair.cut = repair.length < layout.size;

    // Our own layouts are written anew: the interrupted crossing, and the reserved JUNK chunk of
    // a RIFF file that holds more than RIFF can declare. Any other file keeps its chunks, with
    // only the sizes brought up to date.
    const bool tooLong = !layout.rf64 && whole > riffLimit(layout.dataOffset);
    if (layout.base > 0 || (tooLong && layout.reservedLayout)) {
        repair.patches.push_back({0, header(layout.format, layout.dataOffset, whole, true)});
    } else if (layout.rf64) {
        Bytes sizes;
        sizes.u64(std::uint64_t(layout.dataOffset - 8 + whole));
        sizes.u64(std::uint64_t(whole));
        sizes.u64(std::uint64_t(whole / frame));
        repair.patches.push_back({layout.ds64 + 8, sizes.bytes()});
    } else {
        // A RIFF file cannot say more: the rest stays on disk, undeclared.
        if (tooLong) repair.declared = riffLimit(layout.dataOffset) / frame * frame;
        repair.patches.push_back(
            {4, u32Bytes(std::uint64_t(layout.dataOffset - 8 + repair.declared))});
        repair.patches.push_back({layout.dataOffset - 4, u32Bytes(std::uint64_t(repair.declared))});
    }
    return repair;
}

bool changesFile(const WavLayout& layout, const HeaderRepair& repair) {
    if (repair.cut) return true;
    return std::any_of(repair.patches.begin(), repair.patches.end(), [&](const auto& patch) {
        const auto end = patch.offset + std::int64_t(patch.bytes.size());
        return end > std::int64_t(layout.head.size()) ||
               !std::equal(patch.bytes.begin(), patch.bytes.end(),
                           layout.head.begin() + std::ptrdiff_t(patch.offset));
    });
}

bool writeRepair(int fd, const HeaderRepair& repair) {
    if (repair.cut && ::ftruncate(fd, off_t(repair.length)) != 0) return false;
    return std::all_of(repair.patches.begin(), repair.patches.end(), [fd](const auto& patch) {
        return writeAt(fd, patch.bytes.data(), patch.bytes.size(), patch.offset) ==
               patch.bytes.size();
    });
}

std::optional<RecoveredWav> repairWav(int fd) {
    const std::optional<WavLayout> layout = readWavLayout(fd);
    if (!layout) return std::nullopt;
    const std::optional<HeaderRepair> repair = decideRepair(*layout);
    if (!repair || !writeRepair(fd, *repair) || ::fdatasync(fd) != 0) return std::nullopt;
    return RecoveredWav{repair->format, repair->declared};
}

}  // namespace velmora::storage
