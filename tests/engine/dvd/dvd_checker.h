// Opens a DVD-Video folder with libdvdread and checks what players rely on:
// the title tables, every VOBU's navigation pack, cells, the VOBU address
// map and the time map. libdvdread's own complaints fail the check.
#pragma once
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/nav_read.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "testutil.h"

namespace kx::test::dvd {

// Collects what a library prints on a file descriptor (stderr unless told)
// while it runs. libdvdread prints the checks of its navigation pack readers
// on stdout, those of its IFO readers through its logger.
class StderrCapture {
public:
    // Flushes both stdio streams before redirecting, so output already buffered goes to the real
    // descriptor and not into the capture. dup keeps the original descriptor for Finish to put
    // back, and dup2 points fd at a temporary file.
    explicit StderrCapture(int fd = 2) : fd_(fd) {
        std::fflush(stdout);
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(fd_);
        ::dup2(fileno(file_), fd_);
    }
    // Puts the descriptor back and returns everything captured. After the first call saved_ is -1,
    // so later calls, including the destructor's, only return the stored text.
    std::string Finish() {
        if (saved_ < 0) return text_;
        // Flushes again so stdio output printed while redirected reaches the temporary file before
        // the descriptor is restored.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
        std::fclose(file_);
        return text_;
    }
    // Restores the descriptor even when a test leaves early, for instance through a failed ASSERT.
    ~StderrCapture() { Finish(); }

private:
    int fd_ = 2;
    FILE* file_ = nullptr;
    // Holds the duplicated original descriptor while capturing; -1 once Finish has restored it.
    int saved_ = -1;
    std::string text_;
};

// Everything libdvdread logs while a folder is open.
struct DvdLog {
    std::string text;
    // Logger callback for DVDOpen2. self is the DvdLog passed to Open, so that object must outlive
    // the reader. Each message is formatted into a 1,024-byte buffer, so longer ones are cut
    // short, and it is stored with a trailing newline; the level is ignored.
    static void Log(void* self, dvd_logger_level_t, const char* fmt, va_list args) {
        char line[1024];
        std::vsnprintf(line, sizeof line, fmt, args);
        static_cast<DvdLog*>(self)->text += std::string(line) + "\n";
    }
    dvd_logger_cb callbacks{&DvdLog::Log};
    dvd_reader_t* Open(const std::string& root) { return DVDOpen2(this, &callbacks, root.c_str()); }
    // True only when neither of the two markers that fail the check appears in the logged text.
    bool Clean() const {
        return text.find("CHECK_VALUE failed") == std::string::npos && text.find("Zero check failed") == std::string::npos;
    }
};

struct TitleFacts {
    int chapters = 0;
    int vobus = 0;
    uint32_t vobSectors = 0;
    uint32_t firstPtm = 0, endPtm = 0;  // 90 kHz, from the navigation packs
    int audioStreams = 0;
};

struct DvdFacts {
    int titles = 0;
    std::vector<TitleFacts> title;
    std::string libraryOutput;
};

// Video PES time stamps in one 2,048-byte pack (PTS only).
inline bool PackFirstVideoPts(const uint8_t* p, uint32_t* pts) {
    // Only a pack starting with the MPEG-2 pack start code is examined.
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA) return false;
    // The MPEG-2 pack header is 14 bytes plus a stuffing length held in the low three bits of byte
    // 13, so the first PES packet starts after both.
    size_t at = 14 + (p[13] & 7);
    // Walks the PES packets; the bound keeps the nine header bytes read below inside the pack.
    while (at + 9 < 2048) {
        if (p[at] != 0 || p[at + 1] != 0 || p[at + 2] != 1) return false;
        const uint8_t id = p[at + 3];
        // The PES length counts the bytes after its six-byte header, so the next packet begins at
        // at + 6 + len.
        const size_t len = size_t(p[at + 4]) << 8 | p[at + 5];
        // Stream 0xE0 is the first MPEG video stream; bit 7 of the flags byte says a PTS follows
        // the nine-byte PES header.
        if (id == 0xE0 && (p[at + 7] & 0x80)) {
            // The 33-bit PTS is spread over five bytes with marker bits between the pieces; it is
            // reassembled and cut to 32 bits, so larger values wrap.
            const uint8_t* t = p + at + 9;
            *pts = uint32_t((uint64_t(t[0] & 0x0E) << 29 | uint64_t(t[1]) << 22 | uint64_t(t[2] >> 1) << 15 |
                             uint64_t(t[3]) << 7 | uint64_t(t[4] >> 1)) & 0xFFFFFFFF);
            return true;
        }
        at += 6 + len;
    }
    return false;
}

// Tests for a DVD navigation pack at fixed offsets: a pack header at byte 0, a system header at
// byte 14 and a private stream 2 packet at byte 38.
inline bool IsNavSector(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA && p[14] == 0 && p[15] == 0 && p[16] == 1 &&
           p[17] == 0xBB && p[38] == 0 && p[39] == 0 && p[40] == 1 && p[41] == 0xBF;
}

// root holds VIDEO_TS. Every failed expectation names the title and VOBU.
inline DvdFacts CheckDvdFolder(const std::string& root) {
    DvdFacts facts;
    std::string navOutput;
    // Captures stderr for the whole check. The IFO readers' complaints arrive through log, and the
    // navigation readers' stdout is gathered separately into navOutput.
    StderrCapture capture;
    DvdLog log;
    dvd_reader_t* dvd = log.Open(root);
    if (!dvd) {
        ADD_FAILURE() << "DVDOpen failed for " << root;
        return facts;
    }
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    if (!vmg) {
        facts.libraryOutput = capture.Finish() + log.text;
        ADD_FAILURE() << "ifoOpen of VIDEO_TS.IFO failed: " << facts.libraryOutput;
        DVDClose(dvd);
        return facts;
    }
    const uint32_t vmgSectors = vmg->vmgi_mat->vmgi_last_sector + 1;
    facts.titles = vmg->tt_srpt->nr_of_srpts;
    // Title sets are expected packed back to back. The first starts after VIDEO_TS.IFO and its
    // backup, and each title set takes its IFO, its VOBs and its backup. A 12-sector VMG puts the
    // first title set at 24; with a 10-sector IFO and 3,000 VOB sectors the next is at 24 + 20 +
    // 3,000 = 3,044.
    uint32_t expectStart = 2 * vmgSectors;
    for (int t = 0; t < facts.titles; ++t) {
        const title_info_t& ti = vmg->tt_srpt->title[t];
        TitleFacts tf;
        tf.chapters = ti.nr_of_ptts;
        EXPECT_EQ(ti.title_set_sector, expectStart) << "title " << t + 1;
        ifo_handle_t* vts = ifoOpen(dvd, ti.title_set_nr);
        if (!vts) {
            ADD_FAILURE() << "ifoOpen of title set " << int(ti.title_set_nr) << " failed";
            continue;
        }
        const uint32_t ifoSectors = vts->vtsi_mat->vtsi_last_sector + 1;
        // The title VOBs must follow the IFO directly, with no menu VOBs between.
        EXPECT_EQ(vts->vtsi_mat->vtstt_vobs, ifoSectors);
        tf.audioStreams = vts->vtsi_mat->nr_of_vts_audio_streams;
        // Only the first program chain is checked, and it must have one cell per chapter.
        const pgc_t* pgc = vts->vts_pgcit->pgci_srp[0].pgc;
        EXPECT_EQ(pgc->nr_of_cells, tf.chapters);
        EXPECT_EQ(vts->vts_ptt_srpt->title[0].nr_of_ptts, tf.chapters);
        const auto* admap = vts->vts_vobu_admap;
        // The address map holds four-byte start sectors after its header, so its byte size gives
        // the VOBU count.
        const int vobus = int((admap->last_byte + 1 - VOBU_ADMAP_SIZE) / 4);
        tf.vobus = vobus;
        dvd_file_t* file = DVDOpenFile(dvd, ti.title_set_nr, DVD_READ_TITLE_VOBS);
        if (!file) {
            ADD_FAILURE() << "DVDOpenFile failed";
            ifoClose(vts);
            continue;
        }
        const ssize_t blocks = DVDFileSize(file);
        tf.vobSectors = uint32_t(blocks);
        EXPECT_EQ(vts->vtsi_mat->vts_last_sector + 1, tf.vobSectors + 2 * ifoSectors);
        std::vector<uint8_t> all(size_t(blocks) * 2048);
        // A read stops at the end of each VOB part.
        for (ssize_t got = 0; got < blocks;) {
            // A read may return fewer blocks than asked, and the loop goes on from where it
            // stopped. A zero or negative result ends it with a failure and leaves the rest of the
            // buffer zeroed.
            const ssize_t n = DVDReadBlocks(file, int(got), size_t(blocks - got), all.data() + size_t(got) * 2048);
            if (n <= 0) {
                ADD_FAILURE() << "DVDReadBlocks failed at block " << got;
                break;
            }
            got += n;
        }
        // The address map lists exactly the navigation packs.
        std::vector<uint32_t> navs;
        // Scanning every sector yields a sorted list, which the binary_search calls below rely on.
        for (ssize_t b = 0; b < blocks; ++b)
            if (IsNavSector(&all[size_t(b) * 2048])) navs.push_back(uint32_t(b));
        std::vector<uint32_t> listed(admap->vobu_start_sectors, admap->vobu_start_sectors + vobus);
        EXPECT_EQ(listed, navs);
        // Cells: first and last sectors, consecutive, starting at navigation packs.
        std::vector<int> cellOfVobu(size_t(vobus), 0);
        // The cells must tile the VOBs without gaps: the first starts at 0 and each later one
        // starts one sector after the previous cell's last.
        uint32_t expectFirst = 0;
        for (int c = 0; c < pgc->nr_of_cells; ++c) {
            const cell_playback_t& cp = pgc->cell_playback[c];
            EXPECT_EQ(cp.first_sector, expectFirst) << "cell " << c + 1;
            EXPECT_TRUE(std::binary_search(navs.begin(), navs.end(), cp.first_sector)) << "cell " << c + 1;
            EXPECT_TRUE(std::binary_search(navs.begin(), navs.end(), cp.last_vobu_start_sector));
            const auto& ca = vts->vts_c_adt->cell_adr_table[c];
            EXPECT_EQ(ca.start_sector, cp.first_sector);
            EXPECT_EQ(ca.last_sector, cp.last_sector);
            EXPECT_EQ(pgc->cell_position[c].cell_nr, c + 1);
            // Gives each VOBU whose start lies inside this cell the 1-based cell number. A VOBU
            // outside every cell keeps 0 and then fails the vobu_c_idn check.
            for (int v = 0; v < vobus; ++v)
                if (listed[size_t(v)] >= cp.first_sector && listed[size_t(v)] <= cp.last_sector)
                    cellOfVobu[size_t(v)] = c + 1;
            expectFirst = cp.last_sector + 1;
        }
        EXPECT_EQ(expectFirst, tf.vobSectors) << "the cells cover the title";
        // Every navigation pack.
        std::vector<uint32_t> starts;
        for (int v = 0; v < vobus; ++v) {
            const uint32_t s = listed[size_t(v)];
            const uint8_t* p = &all[size_t(s) * 2048];
            pci_t pci;
            dsi_t dsi;
            {
                // navRead_PCI and navRead_DSI print their CHECK_VALUE failures on stdout, so
                // stdout is captured around just these calls.
                StderrCapture out(1);
                // The PCI data begins at 0x2D: after the 38 bytes of pack and system headers, the
                // six-byte PES header and the substream byte.
                navRead_PCI(&pci, const_cast<uint8_t*>(p) + 0x2D);
                navRead_DSI(&dsi, const_cast<uint8_t*>(p) + DSI_START_BYTE);
                navOutput += out.Finish();
            }
            // A VOBU ends where the next one starts; for the last VOBU that is the end of the
            // VOBs.
            const uint32_t next = v + 1 < vobus ? listed[size_t(v) + 1] : tf.vobSectors;
            EXPECT_EQ(pci.pci_gi.nv_pck_lbn, s) << "VOBU " << v;
            EXPECT_EQ(dsi.dsi_gi.nv_pck_lbn, s) << "VOBU " << v;
            // vobu_ea is the last sector relative to the navigation pack. A VOBU at sector 100
            // followed by one at 150 must store 49.
            EXPECT_EQ(s + dsi.dsi_gi.vobu_ea + 1, next) << "VOBU " << v;
            // The reference end addresses must lie inside the VOBU, and each nonzero later one
            // must come after the earlier one.
            EXPECT_GT(dsi.dsi_gi.vobu_1stref_ea, 0u) << "VOBU " << v;
            EXPECT_LE(dsi.dsi_gi.vobu_1stref_ea, dsi.dsi_gi.vobu_ea) << "VOBU " << v;
            EXPECT_LE(dsi.dsi_gi.vobu_2ndref_ea, dsi.dsi_gi.vobu_ea) << "VOBU " << v;
            EXPECT_LE(dsi.dsi_gi.vobu_3rdref_ea, dsi.dsi_gi.vobu_ea) << "VOBU " << v;
            if (dsi.dsi_gi.vobu_2ndref_ea) {
                EXPECT_GT(dsi.dsi_gi.vobu_2ndref_ea, dsi.dsi_gi.vobu_1stref_ea);
            }
            if (dsi.dsi_gi.vobu_3rdref_ea) {
                EXPECT_GT(dsi.dsi_gi.vobu_3rdref_ea, dsi.dsi_gi.vobu_2ndref_ea);
            }
            EXPECT_EQ(dsi.dsi_gi.vobu_c_idn, cellOfVobu[size_t(v)]) << "VOBU " << v;
            EXPECT_EQ(dsi.dsi_gi.vobu_vob_idn, 1) << "VOBU " << v;
            // The first shown picture: the smallest video PTS in the VOBU.
            uint32_t first = 0xFFFFFFFF;
            for (uint32_t b = s + 1; b < next; ++b) {
                uint32_t pts;
                if (PackFirstVideoPts(&all[size_t(b) * 2048], &pts)) first = std::min(first, pts);
            }
            EXPECT_EQ(pci.pci_gi.vobu_s_ptm, first) << "VOBU " << v;
            // starts holds each VOBU's end time, so every VOBU must begin exactly where the
            // previous one ended.
            if (v > 0) {
                EXPECT_EQ(starts.back(), pci.pci_gi.vobu_s_ptm) << "VOBU " << v - 1 << " end";
            }
            starts.push_back(pci.pci_gi.vobu_e_ptm);
            EXPECT_GT(pci.pci_gi.vobu_e_ptm, pci.pci_gi.vobu_s_ptm) << "VOBU " << v;
            // The title's first PTS comes from the first VOBU's packs, and every VOBU must repeat
            // it. Only the last VOBU's end time is compared with vob_v_e_e_ptm.
            if (v == 0) tf.firstPtm = first;
            EXPECT_EQ(dsi.sml_pbi.vob_v_s_s_ptm, tf.firstPtm) << "VOBU " << v;
            if (v + 1 == vobus) {
                tf.endPtm = pci.pci_gi.vobu_e_ptm;
                EXPECT_EQ(dsi.sml_pbi.vob_v_e_e_ptm, tf.endPtm);
            }
            // The search pointers stay inside the cell.
            if (v + 1 < vobus && cellOfVobu[size_t(v) + 1] == cellOfVobu[size_t(v)]) {
                // Inside a cell, the forward pointer holds the sector distance to the next VOBU
                // with the top bit set. The last VOBU of a cell, or of the title, must hold the
                // fixed end value.
                EXPECT_EQ(dsi.vobu_sri.next_vobu, 0x80000000u | (next - s)) << "VOBU " << v;
            } else {
                EXPECT_EQ(dsi.vobu_sri.next_vobu, 0x3FFFFFFFu) << "VOBU " << v;
            }
        }
        // The time map rises.
        EXPECT_GE(vts->vts_tmapt->nr_of_tmaps, 1);
        const vts_tmap_t& tm = vts->vts_tmapt->tmap[0];
        EXPECT_GE(tm.tmu, 1);
        // Each entry, with its top bit masked off, must be a navigation pack sector and lie
        // strictly after the entry before it.
        for (int i = 0; vts->vts_tmapt->nr_of_tmaps > 0 && i < tm.nr_of_entries; ++i) {
            const uint32_t e = tm.map_ent[i] & 0x7FFFFFFF;
            EXPECT_TRUE(std::binary_search(navs.begin(), navs.end(), e)) << "time map entry " << i;
            if (i > 0) {
                EXPECT_GT(e, tm.map_ent[i - 1] & 0x7FFFFFFF) << "time map entry " << i;
            }
        }
        DVDCloseFile(file);
        expectStart += ifoSectors * 2 + tf.vobSectors;
        ifoClose(vts);
        facts.title.push_back(tf);
    }
    ifoClose(vmg);
    DVDClose(dvd);
    // Joins the captured stderr, the logger text and the navigation readers' stdout. Either marker
    // anywhere in the joined text fails the check, and the text is kept in facts.
    facts.libraryOutput = capture.Finish() + log.text + navOutput;
    EXPECT_EQ(facts.libraryOutput.find("CHECK_VALUE failed"), std::string::npos) << facts.libraryOutput;
    EXPECT_EQ(facts.libraryOutput.find("Zero check failed"), std::string::npos) << facts.libraryOutput;
    return facts;
}

}  // namespace kx::test::dvd
