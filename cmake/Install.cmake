# Where the product installs, laid out as Debian's own plug-in packages are:
#   cmake --install build --prefix /usr   (scripts/package.sh stages the package so)
# - the VST3 and LV2 bundles in lib/vst3 and lib/lv2 (not the multiarch library
#   folder: hosts look in /usr/lib/vst3 and /usr/lib/lv2);
# - the app as bin/zarva-redo and the render tool as bin/zarva-render;
# - the factory bank in share/vst3/presets/<company>/<plug-in>, the shared
#   factory folder the VST3 documentation names for Linux;
# - the desktop entry, the icons, the AppStream metadata, the manual pages and
#   the render tool's bash completion.
# It also writes build/layout.sh: where this build put what it made, and the names
# the scripts install under, for scripts/run.sh and scripts/package.sh to source.
# Sanitizer builds make no presets and install nothing.
if(ZARVA_SANITIZERS)
    return()
endif()

set(zarva_vst3 "$<GENEX_EVAL:$<TARGET_PROPERTY:ZarvaRedo_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(zarva_lv2 "$<TARGET_FILE_DIR:ZarvaRedo_LV2>")
set(zarva_packaging "${PROJECT_SOURCE_DIR}/packaging")

install(DIRECTORY "${zarva_vst3}" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${zarva_lv2}" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(PROGRAMS "$<TARGET_FILE:ZarvaRedo_Standalone>" DESTINATION bin RENAME zarva-redo)
install(PROGRAMS "$<TARGET_FILE:zarva-render>" DESTINATION bin)
install(DIRECTORY "${ZARVA_VST3_PRESETS_DIR}/" DESTINATION "share/vst3/presets/${ZARVA_PRESET_SUBFOLDER}"
    FILES_MATCHING PATTERN "*.vstpreset")
install(DIRECTORY "${ZARVA_ICON_DIR}" DESTINATION share/icons)
install(FILES "${zarva_packaging}/${ZARVA_APP_ID}.desktop" DESTINATION share/applications)
# The AppStream file names this release: the project's version, dated by
# SOURCE_DATE_EPOCH (which string(TIMESTAMP) reads), else by the last commit.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE zarva_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(zarva_commit_time)
        set(ENV{SOURCE_DATE_EPOCH} "${zarva_commit_time}")
    endif()
endif()
string(TIMESTAMP ZARVA_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file("${zarva_packaging}/${ZARVA_APP_ID}.metainfo.xml.in" "${CMAKE_BINARY_DIR}/${ZARVA_APP_ID}.metainfo.xml"
    @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/${ZARVA_APP_ID}.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${zarva_packaging}/zarva-render.1" "${zarva_packaging}/zarva-redo.1" DESTINATION share/man/man1)
install(FILES "${zarva_packaging}/zarva-render.bash-completion"
    DESTINATION share/bash-completion/completions RENAME zarva-render)

file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/layout.sh" CONTENT "\
# Written by cmake/Install.cmake; sourced by scripts/run.sh and scripts/package.sh.
zarva_version='${PROJECT_VERSION}'
zarva_product='${ZARVA_PRODUCT}'
zarva_app_id='${ZARVA_APP_ID}'
zarva_preset_subfolder='${ZARVA_PRESET_SUBFOLDER}'
zarva_vst3_bundle='${zarva_vst3}'
zarva_lv2_bundle='${zarva_lv2}'
zarva_app='$<TARGET_FILE:ZarvaRedo_Standalone>'
zarva_render='$<TARGET_FILE:zarva-render>'
zarva_presets_built='${ZARVA_VST3_PRESETS_DIR}'
zarva_icons_built='${ZARVA_ICON_DIR}'
zarva_packaging='${zarva_packaging}'
")
