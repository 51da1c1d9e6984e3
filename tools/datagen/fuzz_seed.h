#pragma once
// Seed inputs of the reader fuzz targets: one to three data files packed into
// one input, in the form the targets unpack (a byte for the number of files,
// 16-bit cut offsets in units of 16 bytes, then the files back to back).

#include <string>
#include <vector>

namespace datagen {

std::string PackChainSeed(const std::vector<std::string>& files);

}  // namespace datagen
