# The application icon. It is drawn as SVG beside the launcher's sources and
# rendered during the build, so no image file is kept in the repository:
#   kiv-icon.svg        the mark, for 48 px and up;
#   kiv-icon-small.svg  the same mark drawn on the 16 px grid, for 32 and 16 px,
#                       where the rounded strokes of the large drawing blur.
#
# On Windows, target kiv_app_icon builds ${KIV_APP_ICON_ICO} (kiv.ico in
# ${KIV_APP_ICON_DIR}) with the 256, 128, 64, 48, 32 and 16 px images in that
# order. icotool --raw stores every entry as PNG (ImageMagick would store all
# but the 256 px one as bitmaps). A resource script refers to it as "kiv.ico"
# with ${KIV_APP_ICON_DIR} on windres' include path, and its target depends on
# kiv_app_icon. Elsewhere kiv_render_icon() renders single PNG images.
find_program(KIV_RSVG_CONVERT rsvg-convert REQUIRED)

set(KIV_ICON_DRAWINGS ${CMAKE_CURRENT_LIST_DIR}/../cmd/kiv-desktop/resources)
cmake_path(NORMAL_PATH KIV_ICON_DRAWINGS)

# kiv_render_icon(size output): a build rule that renders the mark as a
# size x size px PNG (8-bit RGBA, so 32 bits a pixel) at output.
function(kiv_render_icon size output)
  if(size LESS_EQUAL 32)
    set(svg ${KIV_ICON_DRAWINGS}/kiv-icon-small.svg)
  else()
    set(svg ${KIV_ICON_DRAWINGS}/kiv-icon.svg)
  endif()
  cmake_path(GET output PARENT_PATH dir)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${KIV_RSVG_CONVERT} --width=${size} --height=${size} --format=png
            --output=${output} ${svg}
    DEPENDS ${svg}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
endfunction()

if(WIN32)
  find_program(KIV_ICOTOOL icotool REQUIRED)
  set(KIV_APP_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
  set(KIV_APP_ICON_ICO ${KIV_APP_ICON_DIR}/kiv.ico)
  set(_pngs)
  set(_raw)
  foreach(size 256 128 64 48 32 16)
    set(_png ${KIV_APP_ICON_DIR}/kiv-${size}.png)
    kiv_render_icon(${size} ${_png})
    list(APPEND _pngs ${_png})
    list(APPEND _raw --raw=${_png})
  endforeach()
  add_custom_command(OUTPUT ${KIV_APP_ICON_ICO}
    COMMAND ${KIV_ICOTOOL} --create --output=${KIV_APP_ICON_ICO} ${_raw}
    DEPENDS ${_pngs}
    COMMENT "Packing the icon images into kiv.ico"
    VERBATIM)
  add_custom_target(kiv_app_icon DEPENDS ${KIV_APP_ICON_ICO})
endif()
