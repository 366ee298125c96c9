#pragma once
// A self-contained HTML page that shows a .glb: the viewer script and the asset are both inlined, so the
// page opens offline from a file.

#include <string>
#include <vector>

std::string MakeViewPage(const std::vector<unsigned char>& glb, const std::string& viewerScript,
                         const std::string& title);
