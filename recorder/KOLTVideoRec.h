/* The video-recorder library: one process-wide library with any number of recorders, each
 * writing one video file at a time from raw desktop frames.
 *
 * Frames: width * height pixels of 4 bytes (blue, green, red, unused), rows from the top
 * without padding, in the size given when the recording started. Every function returns 0 on
 * success. The library never calls back into its caller and never raises. */
#ifndef KOLT_VIDEO_REC_H
#define KOLT_VIDEO_REC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KOLT_VIDEOREC_API __attribute__((visibility("default")))
#else
#define KOLT_VIDEOREC_API
#endif

/* Prepares the library (media framework set-up). */
KOLT_VIDEOREC_API int32_t Initialize(void);
/* Ends every recording still running and releases the library's resources. */
KOLT_VIDEOREC_API int32_t Finalize(void);
/* A new recorder; its index goes to *index. */
KOLT_VIDEOREC_API int32_t CreateVideoRec(int32_t* index);
/* Ends the recorder's recording, if any, and forgets the recorder. */
KOLT_VIDEOREC_API int32_t DestroyVideoRec(int32_t index);
/* Starts writing the file (UTF-8 path) with frames of width x height at the frame rate and
 * bit rate (bits per second) given. */
KOLT_VIDEOREC_API int32_t VideoRecStartRecordingVideo(int32_t index, const char* file_name, int32_t width,
                                                      int32_t height, int32_t fps, int32_t bitrate);
/* One frame of the size given at the start; its time is the moment of the call. */
KOLT_VIDEOREC_API int32_t VideoRecAppendFrame(int32_t index, const uint8_t* frame);
/* Finishes the file. */
KOLT_VIDEOREC_API int32_t VideoRecStopRecordingVideo(int32_t index);

typedef int32_t (*KOLT_Initialize_t)(void);
typedef int32_t (*KOLT_Finalize_t)(void);
typedef int32_t (*KOLT_CreateVideoRec_t)(int32_t*);
typedef int32_t (*KOLT_DestroyVideoRec_t)(int32_t);
typedef int32_t (*KOLT_VideoRecStartRecordingVideo_t)(int32_t, const char*, int32_t, int32_t, int32_t, int32_t);
typedef int32_t (*KOLT_VideoRecAppendFrame_t)(int32_t, const uint8_t*);
typedef int32_t (*KOLT_VideoRecStopRecordingVideo_t)(int32_t);

#ifdef __cplusplus
}
#endif

#endif
