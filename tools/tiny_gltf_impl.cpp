// The glTF library's code, in a file of its own: on Windows it includes windows.h, whose GUID must not
// meet the host's.
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
