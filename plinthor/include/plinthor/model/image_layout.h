// Checks of one flash device's image list before the package builder places its images: no image
// file larger than the erase size given for it, no two images of one partition overlapping in
// flash. A sparse image counts with its unpacked size.
#pragma once

#include <cstdint>
#include <list>
#include <string>

class CImageDescription;

// The unpacked size of an Android sparse image (block size times block count) from its 32-byte
// header: magic 0xED26FF3A, major version 1, file-header size 32 and chunk-header size 16 (the
// variant the package builder writes, not the usual 28 and 12). False, logged, and the size
// untouched for any other file.
bool GetSparseFileRawSize(std::wstring path, uint64_t& size);

// False with the reason in message (at most 1023 characters) when an image file is larger than its
// erase size or two images of a partition overlap; false with only a log line when a sparse
// image cannot be read.
bool CheckImageLayout(const std::list<CImageDescription*>& images, std::wstring& message);
