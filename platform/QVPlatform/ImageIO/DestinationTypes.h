#pragma once
// The names a written file type goes by.
#include <string>
#include <vector>

// Every extension a written type goes by, its usual one first ("jpeg", "jpg", "jpe" for
// "public.jpeg"); none for a type no destination writes. The same table names the type of a path
// (`CGImageDestinationTypeForPath`).
std::vector<std::string> CGImageDestinationExtensionsForType(const std::string& type);
