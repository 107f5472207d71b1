# libpd, compiled from the Pure Data sources fetched by scripts/setup-deps.sh.
# Built as one process-wide instance (no PDINSTANCE): every thread may call it,
# and libpd serialises calls with its own global lock.

file(GLOB MELORIA_PD_DIRS LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/third_party/puredata-*")
set(MELORIA_PD_DIR "")
foreach(dir IN LISTS MELORIA_PD_DIRS)
  if(IS_DIRECTORY "${dir}" AND EXISTS "${dir}/src/z_libpd.c")
    set(MELORIA_PD_DIR "${dir}")
  endif()
endforeach()
if(NOT MELORIA_PD_DIR)
  message(FATAL_ERROR "Pure Data sources not found under third_party/. Run scripts/setup-deps.sh first.")
endif()
message(STATUS "libpd from ${MELORIA_PD_DIR}")

set(PD_SRC "${MELORIA_PD_DIR}/src")
set(PD_EXTRA "${MELORIA_PD_DIR}/extra")
set(LIBPD_SOURCES
  g_canvas.c g_graph.c g_text.c g_rtext.c g_array.c g_template.c g_io.c
  g_scalar.c g_traversal.c g_guiconnect.c g_readwrite.c g_editor.c g_clone.c
  g_all_guis.c g_bang.c g_mycanvas.c g_numbox.c g_radio.c g_slider.c
  g_toggle.c g_undo.c g_vumeter.c g_editor_extras.c
  m_pd.c m_class.c m_obj.c m_atom.c m_memory.c m_binbuf.c
  m_conf.c m_glob.c m_sched.c
  s_main.c s_inter.c s_inter_gui.c s_print.c
  s_loader.c s_path.c s_audio.c s_midi.c s_net.c s_utf8.c
  s_audio_paring.c
  d_ugen.c d_ctl.c d_arithmetic.c d_osc.c d_filter.c d_dac.c d_misc.c
  d_math.c d_fft.c d_fft_fftsg.c d_array.c d_global.c
  d_delay.c d_resample.c d_soundfile.c d_soundfile_aiff.c d_soundfile_caf.c
  d_soundfile_next.c d_soundfile_wave.c
  x_arithmetic.c x_connective.c x_interface.c x_midi.c x_misc.c
  x_time.c x_acoustics.c x_net.c x_text.c x_gui.c x_list.c x_array.c
  x_file.c x_scalar.c x_vexp.c x_vexp_if.c x_vexp_fun.c
  x_libpdreceive.c s_audio_dummy.c s_midi_dummy.c
  z_hooks.c z_libpd.c z_print_util.c z_queued.c z_ringbuffer.c)
list(TRANSFORM LIBPD_SOURCES PREPEND "${PD_SRC}/")
list(APPEND LIBPD_SOURCES
  "${PD_EXTRA}/bob~/bob~.c" "${PD_EXTRA}/bonk~/bonk~.c" "${PD_EXTRA}/choice/choice.c"
  "${PD_EXTRA}/fiddle~/fiddle~.c" "${PD_EXTRA}/loop~/loop~.c" "${PD_EXTRA}/lrshift~/lrshift~.c"
  "${PD_EXTRA}/pique/pique.c" "${PD_EXTRA}/sigmund~/sigmund~.c"
  "${PD_EXTRA}/pd~/pd~.c" "${PD_EXTRA}/stdout/stdout.c")

add_library(libpd STATIC ${LIBPD_SOURCES})
set_target_properties(libpd PROPERTIES OUTPUT_NAME pd_static C_STANDARD 99
  POSITION_INDEPENDENT_CODE ON)
target_compile_definitions(libpd PRIVATE PD HAVE_UNISTD_H USEAPI_DUMMY LIBPD_EXTRA HAVE_LIBDL)
target_compile_options(libpd PRIVATE -O3 -ffast-math -funroll-loops -fomit-frame-pointer -w)
target_include_directories(libpd SYSTEM PUBLIC "${PD_SRC}")
find_package(Threads REQUIRED)
target_link_libraries(libpd PUBLIC Threads::Threads m ${CMAKE_DL_LIBS})
