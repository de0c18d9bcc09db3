// Hidden temporary files: what the Windows file API offers as a hidden,
// delete-on-close file. Internal to the support library.
#pragma once

#include <string>

// Opens a new file for reading and writing in `folder` that has no name in
// any directory, so that it vanishes with its last descriptor and no other
// file or link can stand in for it. Mode 0600. The descriptor, or -1 with
// errno set.
int tv_temp_file_create(const std::string& folder);

// The system's folder for temporary files.
std::string tv_temp_folder();
