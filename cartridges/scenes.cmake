# The benchmark's scenes (bench/varnok_bench.cpp): one source, one image per
# scene, in build/cartridges/scenes/.
set(SCENE_OUT ${CARTRIDGE_OUT}/scenes)
file(MAKE_DIRECTORY ${SCENE_OUT})
set(scene_names static scroll sprites raster irq)
foreach(number RANGE 1 5)
  math(EXPR index "${number} - 1")
  list(GET scene_names ${index} name)
  set(obj ${SCENE_OUT}/${name}.o)
  set(out ${SCENE_OUT}/${name}.nes)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CA65} -I ${CMAKE_CURRENT_SOURCE_DIR} -D SCENE=${number} -o ${obj}
      ${CMAKE_CURRENT_SOURCE_DIR}/scenes/scenes.s
    COMMAND ${LD65} -C ${CMAKE_CURRENT_SOURCE_DIR}/scenes/scenes.cfg -o ${out} ${obj}
    DEPENDS scenes/scenes.s scenes/scenes.cfg nes.inc
    COMMENT "Assembling scene ${name}.nes")
  add_custom_target(scene_${name} DEPENDS ${out})
  add_dependencies(cartridges scene_${name})
endforeach()
