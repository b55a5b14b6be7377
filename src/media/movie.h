// Movies: decoded with FFmpeg (opened at run time) frame by frame into sprites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cl::plat {

int movie_open_memory(const uint8_t* data, size_t size);  // 0 on failure
int movie_open_file(const std::string& path);
int movie_width(int movie);
int movie_height(int movie);
// Decodes the next frame into the sprite (resized to the movie's size when
// needed); loops at the end. Returns false when nothing could be decoded.
bool movie_render_next(int movie, int sprite);
void movie_close(int movie);

namespace detail {
// Closes every open movie.
void movies_close_all();
}  // namespace detail

}  // namespace cl::plat
