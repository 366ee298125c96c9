// Loads arbitrary bytes as a COLLADA document and walks what came out.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input_file.h"
#include "platform/fcollada/FCollada.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WriteFuzzInput(data, size)) return 0;
    FCDocument* document = FCollada::NewTopDocument();
    FCollada::LoadDocumentFromFile(document, FuzzInputPath().c_str());
    delete document;
    return 0;
}
