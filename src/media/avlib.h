// FFmpeg, opened at run time. The player starts without it; only a movie logo
// (or another user such as video export) calls load(), and plays without that
// part when it fails. libavfilter (GIF palettes) is opened apart from the rest,
// by load_filters(), so that movie logos do not need it. FFmpeg's headers
// still give the types and macros.
//
// Every FFmpeg function the platform layer calls is listed once below, by the
// library that holds it; code calls it as av::name(...) with the same
// arguments as the C function. A function missing from the list is a link
// error, since the program itself links no FFmpeg library.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>

#define CL_AVUTIL_FUNCTIONS(X) \
  X(av_malloc)                 \
  X(av_free)                   \
  X(av_freep)                  \
  X(av_strdup)                 \
  X(av_dict_set)               \
  X(av_dict_set_int)           \
  X(av_dict_free)              \
  X(av_frame_alloc)            \
  X(av_frame_free)             \
  X(av_frame_unref)            \
  X(av_frame_move_ref)         \
  X(av_log_set_level)          \
  X(av_log_set_callback)       \
  X(av_log_format_line2)       \
  X(av_strerror)               \
  X(av_frame_get_buffer)       \
  X(av_frame_make_writable)    \
  X(av_channel_layout_copy)    \
  X(av_buffer_create)

#define CL_AVCODEC_FUNCTIONS(X)      \
  X(avcodec_alloc_context3)          \
  X(avcodec_parameters_to_context)   \
  X(avcodec_open2)                   \
  X(avcodec_free_context)            \
  X(avcodec_receive_frame)           \
  X(avcodec_send_packet)             \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_unref)                 \
  X(avcodec_find_encoder_by_name)    \
  X(avcodec_parameters_from_context) \
  X(avcodec_send_frame)              \
  X(avcodec_receive_packet)          \
  X(av_packet_rescale_ts)

#define CL_AVFORMAT_FUNCTIONS(X)    \
  X(avformat_alloc_context)         \
  X(avformat_open_input)            \
  X(avformat_close_input)           \
  X(avformat_find_stream_info)      \
  X(av_find_best_stream)            \
  X(avio_alloc_context)             \
  X(avio_context_free)              \
  X(av_read_frame)                  \
  X(avformat_alloc_output_context2) \
  X(avformat_new_stream)            \
  X(avformat_write_header)          \
  X(avformat_free_context)          \
  X(av_interleaved_write_frame)     \
  X(av_write_trailer)               \
  X(av_guess_format)                \
  X(avio_open)                      \
  X(avio_closep)

#define CL_SWSCALE_FUNCTIONS(X) \
  X(sws_getCachedContext)       \
  X(sws_scale)                  \
  X(sws_freeContext)            \
  X(sws_getContext)             \
  X(sws_frame_start)            \
  X(sws_send_slice)             \
  X(sws_receive_slice)          \
  X(sws_frame_end)

// Video export resamples the music for Opus, which runs at 48 kHz.
#define CL_SWRESAMPLE_FUNCTIONS(X) \
  X(swr_alloc_set_opts2)           \
  X(swr_init)                      \
  X(swr_convert)                   \
  X(swr_get_out_samples)           \
  X(swr_free)

// GIF export: each frame's palette and indices (palettegen, paletteuse).
#define CL_AVFILTER_FUNCTIONS(X)  \
  X(avfilter_get_by_name)         \
  X(avfilter_graph_alloc)         \
  X(avfilter_graph_create_filter) \
  X(avfilter_graph_parse_ptr)     \
  X(avfilter_graph_config)        \
  X(avfilter_graph_free)          \
  X(avfilter_inout_alloc)         \
  X(avfilter_inout_free)          \
  X(av_buffersrc_add_frame_flags) \
  X(av_buffersink_get_frame)

namespace cl::plat::av {

#define CL_AV_DECLARE(fn) extern decltype(&::fn) fn;
CL_AVUTIL_FUNCTIONS(CL_AV_DECLARE)
CL_AVCODEC_FUNCTIONS(CL_AV_DECLARE)
CL_AVFORMAT_FUNCTIONS(CL_AV_DECLARE)
CL_SWSCALE_FUNCTIONS(CL_AV_DECLARE)
CL_SWRESAMPLE_FUNCTIONS(CL_AV_DECLARE)
CL_AVFILTER_FUNCTIONS(CL_AV_DECLARE)
#undef CL_AV_DECLARE

// Opens the five libraries and resolves every function above, once per
// process (thread-safe). False when a library or function is missing; the
// pointers then stay null and error() says why, in one line.
bool load();
const std::string& error();
// True once load() has succeeded.
bool loaded();
// load(), then libavfilter and its functions above, once per process. False
// with filter_error() saying why (the other libraries may still be loaded).
bool load_filters();
const std::string& filter_error();

}  // namespace cl::plat::av
