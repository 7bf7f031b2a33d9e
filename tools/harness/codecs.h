// kxharness codecs | compress | availability: the video compressor layer and
// the encoder availability component on their own.
#pragma once

namespace kx::harness {

// Dispatches argv[1] when it names one of these commands; -1 when it does not.
int CodecCommand(int argc, char** argv);

}  // namespace kx::harness
