// The RIFF AVI file under the AVIFile functions: chunks are appended as they
// come; OpenDML from the first byte, so a recording of any length stays
// indexed. The first RIFF ('AVI ') also carries an 'idx1' for readers that
// know only AVI 1.0; every further RIFF is an 'AVIX' of at most 1 GiB. Each
// stream has a super index ('indx', room reserved in the header) pointing at
// one standard index chunk per RIFF, so index memory covers the current RIFF.
// Not thread-safe: the AVIFile layer serialises the calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kx::vfw {

class AviRiffFile {
public:
    // The stream header as it goes into 'strh'.
    struct StreamHeader {
        uint32_t fccType = 0, fccHandler = 0, flags = 0;
        uint16_t priority = 0, language = 0;
        uint32_t initialFrames = 0, scale = 1, rate = 1, start = 0;
        uint32_t suggestedBufferSize = 0, quality = 0xFFFFFFFFu, sampleSize = 0;
        int16_t frame[4] = {0, 0, 0, 0};  // left, top, right, bottom
    };

    static constexpr uint64_t kRiffLimit = uint64_t{1} << 30;
    // RIFFs the super index has room for: 256 GiB of recording.
    static constexpr uint32_t kSuperIndexEntries = 256;

    AviRiffFile() = default;
    ~AviRiffFile();
    AviRiffFile(const AviRiffFile&) = delete;
    AviRiffFile& operator=(const AviRiffFile&) = delete;

    // Creates (truncates) the file.
    bool Create(const std::string& path);
    // Streams and their formats are fixed before the first chunk.
    int AddStream(const StreamHeader& header, const std::string& name);
    bool SetFormat(int stream, const void* format, size_t bytes);
    bool HasFormat(int stream) const;
    const std::vector<uint8_t>& Format(int stream) const { return streams_[stream].format; }
    // Appends one chunk of the stream; `samples` is its length in the
    // stream's units. False when the write failed or the file cannot grow;
    // what was written before stays.
    bool WriteChunk(int stream, const void* data, uint32_t bytes, bool keyFrame, uint32_t samples);
    // Writes the open RIFF's indexes and the headers with the true counts;
    // also after a failed write.
    bool Finish();

    int streamCount() const { return static_cast<int>(streams_.size()); }
    uint32_t length(int stream) const { return streams_[stream].length; }
    bool failed() const { return failed_; }
    // Only for tests: a smaller RIFF limit to reach the AVIX layout cheaply.
    void SetRiffLimitForTest(uint64_t limit) { riffLimit_ = limit; }

private:
    struct Entry {
        uint64_t offset;  // of the chunk's header in the file
        uint32_t size;    // payload
        uint32_t samples;
        bool key;
    };
    struct SuperEntry {
        uint64_t offset;
        uint32_t size;
        uint32_t duration;
    };
    struct Stream {
        StreamHeader header;
        std::string name;
        std::vector<uint8_t> format;
        uint32_t chunkId = 0;  // '00dc', '01wb'...
        uint32_t indexId = 0;  // 'ix00'...
        std::vector<Entry> entries;  // this RIFF's chunks
        uint32_t riffDuration = 0;   // of `entries`, in stream units
        std::vector<SuperEntry> super;
        uint32_t length = 0;  // every RIFF, in stream units
        uint32_t largest = 0;
        uint32_t framesFirstRiff = 0;
    };

    std::vector<uint8_t> BuildHeader() const;
    int FirstVideo() const;
    bool BeginData();
    bool StartRiff();
    bool CloseRiff();
    bool DropLastChunk();
    bool WriteIndexes(bool idx1);
    bool Put(const void* data, size_t bytes);
    bool PutAt(uint64_t offset, const void* data, size_t bytes);
    uint64_t IndexBytes(bool withIdx1, int extraStream) const;

    int fd_ = -1;
    bool dataBegun_ = false;
    bool finished_ = false;
    bool failed_ = false;
    std::vector<Stream> streams_;
    uint64_t pos_ = 0;         // end of the file
    uint64_t riffStart_ = 0;   // 'RIFF' of the open RIFF
    uint64_t moviStart_ = 0;   // 'LIST' of its movi
    uint32_t riffCount_ = 0;
    uint64_t headerBytes_ = 0;
    uint64_t riffLimit_ = kRiffLimit;
    uint32_t firstRiffVideoFrames_ = 0;
};

}  // namespace kx::vfw
