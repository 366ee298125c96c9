#pragma once
// Decoders of untrusted images run apart from the program where the system allows it, so that one that
// crashes, is killed or does not finish costs its image, never the export.

#include <functional>
#include <string>

struct DecodedImage;

enum class IsolatedDecode {
    Decoded,  // the image
    Refused,  // `decode` gave its own reason
    Lost,     // the decoder crashed, failed or did not finish; the reason says which
};

// Runs `decode` in a child process (on systems with fork; elsewhere in this one) and hands back its image,
// or the reason. A child that ends by a signal or with a status of its own gives "its decoder crashed:
// signal 11, ..." or "its decoder failed (exit status N)"; one still running after `seconds` is killed
// ("its decoder did not finish within N s"). The child's answer is checked against the decoding bounds
// (tools/image_decoding.h) before it is taken.
IsolatedDecode DecodeIsolated(const std::function<bool(DecodedImage&, std::string&)>& decode, double seconds,
                              DecodedImage& image, std::string& problem);
