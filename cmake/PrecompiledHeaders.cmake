# Precompiled headers: the standard library, Qt's common classes, nlohmann::json (and GoogleTest
# for the tests) are parsed once per build instead of once per source. Two headers are made,
# each by a small target of its own, and every other target takes one of them (REUSE_FROM):
# corvane_pch_test for the targets that build against GoogleTest (its GTEST_HAS_PTHREAD must be
# defined alike), corvane_pch_qt for the others. GCC takes a precompiled header only where the
# options that shape it are the same (-fPIC, the macros its headers test); where they are not,
# CMake's -Winvalid-pch says so, which fails the build like any warning.
#
# Never in them: <QApplication> and <QGuiApplication> (each defines qApp anew as a cast to its own
# class: a program of a QGuiApplication or a QCoreApplication would cast to the wrong class),
# X11's headers (their macros None, Bool, Status, Always clash with Qt's names), GLib/GIO's (a
# struct member named "signals": a source that needs them takes them before Qt, see
# platform/Authentication.cpp) and GStreamer's (the engine builds with its own definitions).
set(CORVANE_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional>
  <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string> <thread> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QHash>
  <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QMap> <QObject> <QPointer> <QProcess>
  <QRegularExpression> <QString> <QStringList> <QTemporaryDir> <QThread> <QTimer> <QUrl> <QVariant>
  <QCheckBox> <QComboBox> <QHBoxLayout> <QImage> <QLabel> <QLineEdit> <QPushButton>
  <QToolButton> <QVBoxLayout> <QWidget>
  <nlohmann/json.hpp>)

# A target makes a header from an empty source with the options of the targets that use it. GCC
# takes the header only where every macro defined while it was made is defined alike, so these
# targets define none but GoogleTest's (which every test defines) and Qt's QT_NO_DEBUG (which every
# target that uses Qt defines in an optimised build): they take Qt's include folders
# only, not Qt's QT_<MODULE>_LIB definitions, which differ from target to target. They and the
# targets that use them have -pthread (_REENTRANT, which glibc's headers test).
set(pch_source ${CMAKE_BINARY_DIR}/corvane_pch.cpp)
if(NOT EXISTS ${pch_source})
  file(WRITE ${pch_source} "// The precompiled headers' own unit: empty.\n")
endif()
set(pch_hosts corvane_pch_qt)
if(CORVANE_BUILD_TESTS)
  list(APPEND pch_hosts corvane_pch_test)
endif()
foreach(host ${pch_hosts})
  add_library(${host} OBJECT ${pch_source})
  target_include_directories(${host} SYSTEM PRIVATE $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:nlohmann_json::nlohmann_json,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${host} PRIVATE -pthread)
  # Qt defines QT_NO_DEBUG for every build but a Debug one, on each target that uses it: the
  # header is made alike, or the optimised builds could not take it.
  target_compile_definitions(${host} PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
  set_target_properties(${host} PROPERTIES AUTOMOC OFF)
endforeach()
target_precompile_headers(corvane_pch_qt PRIVATE ${CORVANE_PCH_HEADERS})
if(CORVANE_BUILD_TESTS)
  target_link_libraries(corvane_pch_test PRIVATE GTest::gtest)
  target_precompile_headers(corvane_pch_test PRIVATE ${CORVANE_PCH_HEADERS} <gtest/gtest.h>)
endif()

# The targets that <target> links, directly or through the libraries it links.
function(corvane_linked_targets target out)
  set(seen)
  set(todo ${target})
  while(TRUE)
    list(LENGTH todo left)
    if(left EQUAL 0)
      break()
    endif()
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND todo ${aliased})
    endif()
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    if(t STREQUAL target)
      get_target_property(libs ${t} LINK_LIBRARIES)
    endif()
    if(NOT libs)
      continue()
    endif()
    foreach(lib ${libs})
      # $<LINK_ONLY:x> and other wrappers: the name inside.
      string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" lib "${lib}")
      list(APPEND todo ${lib})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Gives every C++ target below <dir> that builds against Qt the precompiled header that fits it.
# Left out: shared libraries and modules (hidden visibility, their own definitions), targets with
# C sources, those that define macros the headers test (QT_NO_VERSION_TAGGING), those with
# DISABLE_PRECOMPILE_HEADERS and those that link a library marked CORVANE_QT_KEYWORDS_CLASH.
function(corvane_use_precompiled_headers dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR t MATCHES "^corvane_pch_"
       OR t STREQUAL "corvane_sanitizer_end")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(definitions ${t} COMPILE_DEFINITIONS)
    get_target_property(visibility ${t} CXX_VISIBILITY_PRESET)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(sources OR "QT_NO_VERSION_TAGGING" IN_LIST definitions OR visibility)
      continue()
    endif()
    get_target_property(disabled ${t} DISABLE_PRECOMPILE_HEADERS)
    if(disabled)
      continue()
    endif()
    corvane_linked_targets(${t} linked)
    if(NOT "Qt6::Core" IN_LIST linked)
      continue()
    endif()
    # A library whose headers use Qt's keywords (emit, signals, slots) as plain names keeps the
    # precompiled Qt headers away from every target that builds with it.
    set(keywords_clash FALSE)
    foreach(lib ${linked})
      get_target_property(clash ${lib} CORVANE_QT_KEYWORDS_CLASH)
      if(clash)
        set(keywords_clash TRUE)
      endif()
    endforeach()
    if(keywords_clash)
      continue()
    endif()
    # Most of them have -pthread from GLib's or GoogleTest's flags; the others take it too, as
    # the headers were made with it (its _REENTRANT changes nothing where g++ defines
    # _GNU_SOURCE).
    target_compile_options(${t} PRIVATE -pthread)
    set(host corvane_pch_qt)
    if(TARGET corvane_pch_test AND "GTest::gtest" IN_LIST linked)
      set(host corvane_pch_test)
    endif()
    target_precompile_headers(${t} REUSE_FROM ${host})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    corvane_use_precompiled_headers(${sub})
  endforeach()
endfunction()
