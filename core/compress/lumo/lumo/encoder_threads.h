// How many threads a stream encoder uses: the library's TAVRIX_THREADS_* settings.
#pragma once

namespace lumo {

// Whether the encoder writes blocks on a second thread while it parses the next one. Both ways
// give the same stream. Auto uses the second thread when the machine has more than one core
// and the input turns out to need more than one block; One and Two force one way.
enum class EncoderThreads { Auto, One, Two };

}  // namespace lumo
