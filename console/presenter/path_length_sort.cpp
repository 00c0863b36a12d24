/*
 * Orders paths by length, longest first, with an in-place partition sort that recurses on both
 * sides of a pivot.
 */
#include "path_length_sort.h"

void SortByPathLength(std::span<std::string> paths) {
    const size_t n = paths.size();
    if (n <= 1)
        return;
    const std::string pivot = paths[0];
    size_t i = 0, j = n - 1;
    while (i < j) {
        while (i < j) {
            // The pivot's slot is left open: a longer path from the right fills slot i, then a
            // shorter one from the left fills slot j.
            if (paths[j].size() > pivot.size()) {
                paths[i] = paths[j];
                break;
            }
            --j;
        }
        while (i < j) {
            if (paths[i].size() < pivot.size()) {
                paths[j] = paths[i];
                break;
            }
            ++i;
        }
    }
    paths[i] = pivot;
    SortByPathLength(paths.first(i));
    SortByPathLength(paths.subspan(i + 1));
}
