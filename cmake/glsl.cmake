# The GLSL programs: .glsl files beside the code that draws them, embedded
# into generated headers (the plugin reads nothing at run time) and checked
# with glslangValidator as they will be compiled. Included by the top-level
# CMakeLists after the caldrift_gl and caldrift_core targets exist.
set(CALDRIFT_GLSL_GENERATED ${PROJECT_BINARY_DIR}/generated)
# The WebAssembly build embeds and checks them as GLSL ES 3.00 (WebGL2).
if(EMSCRIPTEN)
  set(CALDRIFT_GLSL_ES ON)
else()
  set(CALDRIFT_GLSL_ES OFF)
endif()

# caldrift_embed_glsl(<target> <header> <namespace> kName file [kName file ...])
# generates <header> under the generated folder and adds it to <target>.
function(caldrift_embed_glsl target header namespace)
  set(entries "")
  set(files "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name file)
    list(APPEND entries "${name}=${file}")
    list(APPEND files ${PROJECT_SOURCE_DIR}/${file})
    set_property(GLOBAL APPEND PROPERTY CALDRIFT_GLSL_FILES ${file})
  endwhile()
  string(REPLACE ";" "," entries "${entries}")
  set(output ${CALDRIFT_GLSL_GENERATED}/${header})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${output}
            -DNAMESPACE=${namespace} -DENTRIES=${entries} -DGLSL_ES=${CALDRIFT_GLSL_ES}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_glsl.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/embed_glsl.cmake ${PROJECT_SOURCE_DIR}/cmake/glsl_es.cmake
    COMMENT "Embedding GLSL into ${header}" VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

target_include_directories(caldrift_gl PUBLIC ${CALDRIFT_GLSL_GENERATED})

caldrift_embed_glsl(caldrift_gl gl/glsl_common.h gl
  kGlslCommon gl/common.glsl
  kFullscreenVertex gl/fullscreen.vert.glsl)

caldrift_embed_glsl(caldrift_core fluid/fluid_programs.glsl.h fluid
  kFluidAdvectVelocity fluid/advect_velocity.frag.glsl
  kFluidAdvectScalars fluid/advect_scalars.frag.glsl
  kFluidInject fluid/inject.frag.glsl
  kFluidForces fluid/forces.frag.glsl
  kFluidCurl fluid/curl.frag.glsl
  kFluidVorticity fluid/vorticity.frag.glsl
  kFluidDivergence fluid/divergence.frag.glsl
  kFluidJacobi fluid/jacobi.frag.glsl
  kFluidGradient fluid/gradient.frag.glsl)

caldrift_embed_glsl(caldrift_core effect/effect_programs.glsl.h caldrift::programs
  kEmit effect/emission.frag.glsl
  kLuminance effect/luminance_history.frag.glsl
  kBlur effect/glow_blur.frag.glsl
  kFire effect/fire.frag.glsl
  kSparkUpdate effect/spark_update.frag.glsl
  kSparkDrawVertex effect/spark_draw.vert.glsl
  kSparkDrawFragment effect/spark_draw.frag.glsl
  kComposite effect/composite.frag.glsl)

# Every fragment program, each linked with its vertex program, after the
# include expansion: a program a strict driver would refuse stops the build
# before the plugin links. The expanded texts stay in glsl-check/.
option(CALDRIFT_CHECK_GLSL "Check every GLSL program with glslangValidator" ON)
if(CALDRIFT_CHECK_GLSL)
  caldrift_find_program(CALDRIFT_GLSLANG_VALIDATOR glslangValidator)
  if(NOT CMAKE_CROSSCOMPILING)
    caldrift_optional_part("the GLSL check (and its tests)" "${CALDRIFT_GLSLANG_VALIDATOR}"
                           "glslangValidator, Debian glslang-tools" build)
  endif()
endif()
if(CALDRIFT_CHECK_GLSL AND CALDRIFT_GLSLANG_VALIDATOR)
  get_property(glsl_files GLOBAL PROPERTY CALDRIFT_GLSL_FILES)
  set(glsl_fragments ${glsl_files})
  list(FILTER glsl_fragments INCLUDE REGEX "\\.frag\\.glsl$")
  string(REPLACE ";" "," glsl_fragments "${glsl_fragments}")
  list(TRANSFORM glsl_files PREPEND ${PROJECT_SOURCE_DIR}/)
  set(CALDRIFT_GLSL_CHECK_DIR ${PROJECT_BINARY_DIR}/glsl-check)
  set(stamp ${CALDRIFT_GLSL_CHECK_DIR}/checked.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT_DIR=${CALDRIFT_GLSL_CHECK_DIR}
            -DGLSLANG=${CALDRIFT_GLSLANG_VALIDATOR} -DLIBRARY=gl/common.glsl
            -DDEFAULT_VERTEX=gl/fullscreen.vert.glsl -DPROGRAMS=${glsl_fragments} -DSTAMP=${stamp}
            -DGLSL_ES=${CALDRIFT_GLSL_ES} -P ${PROJECT_SOURCE_DIR}/cmake/check_glsl.cmake
    DEPENDS ${glsl_files} ${PROJECT_SOURCE_DIR}/cmake/check_glsl.cmake ${PROJECT_SOURCE_DIR}/cmake/glsl_es.cmake
    COMMENT "Checking the GLSL programs with glslangValidator" VERBATIM)
  add_custom_target(caldrift_glsl_check ALL DEPENDS ${stamp})
  add_dependencies(caldrift_core caldrift_glsl_check)
endif()
