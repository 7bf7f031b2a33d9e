// The sound volume: the ALSA mixer's "Master" control of the default card when
// there is one, else a value kept by the process. KX_MIXER=none forces the
// kept value (tests must not turn the machine's volume).
#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32.h"

namespace kx::win {
namespace {
// Only the two result codes that the functions below return.
constexpr UINT MMSYSERR_NOERROR = 0, MMSYSERR_INVALPARAM = 11;

// Starts at full volume on both channels (0xFFFF in each word). It is used only when no mixer
// control was found.
std::atomic<DWORD> g_kept{0xFFFFFFFFu};
std::mutex g_mixerMu;

class Master {
public:
    // Each failing step leaves elem_ null and the mixer closed, so ok() is false and the kept
    // value answers instead.
    Master() {
        const char* choice = std::getenv("KX_MIXER");
        if (choice && std::strcmp(choice, "none") == 0) return;
        if (snd_mixer_open(&mixer_, 0) < 0) return;
        snd_mixer_selem_id_t* id = nullptr;
        if (snd_mixer_attach(mixer_, "default") < 0 || snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 ||
            snd_mixer_load(mixer_) < 0 || snd_mixer_selem_id_malloc(&id) < 0) {
            close();
            return;
        }
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, "Master");
        elem_ = snd_mixer_find_selem(mixer_, id);
        snd_mixer_selem_id_free(id);
        if (!elem_ || !snd_mixer_selem_has_playback_volume(elem_) ||
            snd_mixer_selem_get_playback_volume_range(elem_, &min_, &max_) < 0 || max_ <= min_) {
            close();
        }
    }
    ~Master() { close(); }
    bool ok() const { return elem_ != nullptr; }

    DWORD get() {
        // Takes in pending mixer events so that changes made elsewhere are seen before reading.
        snd_mixer_handle_events(mixer_);
        long left = min_, right = min_;
        snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &left);
        // A mono control, or a failed read of the right channel, reports the left level in both
        // words.
        if (snd_mixer_selem_is_playback_mono(elem_) ||
            snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0)
            right = left;
        return toWord(left) | (toWord(right) << 16);
    }

    void set(DWORD volume) {
        snd_mixer_selem_set_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, fromWord(volume & 0xFFFF));
        if (!snd_mixer_selem_is_playback_mono(elem_))
            snd_mixer_selem_set_playback_volume(elem_, SND_MIXER_SCHN_FRONT_RIGHT, fromWord(volume >> 16));
    }

private:
    DWORD toWord(long v) const {
        // Maps min_..max_ linearly onto 0..65535, rounding to the nearest value. Example: with a
        // range of 0..100 and v = 50, (50*65535 + 50) / 100 = 32768.
        return static_cast<DWORD>(((v - min_) * 65535 + (max_ - min_) / 2) / (max_ - min_));
    }
    // The inverse mapping, also rounded. Example: with a range of 0..100 and w = 32768, (3276800 +
    // 32767) / 65535 = 50.
    long fromWord(DWORD w) const { return min_ + (static_cast<long>(w) * (max_ - min_) + 32767) / 65535; }
    void close() {
        if (mixer_) snd_mixer_close(mixer_);
        mixer_ = nullptr;
        elem_ = nullptr;
    }
    snd_mixer_t* mixer_ = nullptr;
    snd_mixer_elem_t* elem_ = nullptr;
    long min_ = 0, max_ = 0;
};

Master& master() {
    // A failed search is not retried, and KX_MIXER is read only on first use.
    static Master m;  // looked for once per process
    return m;
}

}  // namespace

UINT waveOutGetVolume(DWORD* volume) {
    if (!volume) return MMSYSERR_INVALPARAM;
    // The mutex serialises every mixer call, for both reads and writes.
    std::lock_guard lock(g_mixerMu);
    *volume = master().ok() ? master().get() : g_kept.load();
    return MMSYSERR_NOERROR;
}

UINT waveOutSetVolume(DWORD volume) {
    std::lock_guard lock(g_mixerMu);
    if (master().ok())
        master().set(volume);
    else
        g_kept.store(volume);
    return MMSYSERR_NOERROR;
}

}  // namespace kx::win
