# cmake -DSRC=file -DDST=dir -P CopyIfExists.cmake
if(EXISTS "${SRC}")
  file(MAKE_DIRECTORY "${DST}")
  file(COPY "${SRC}" DESTINATION "${DST}")
else()
  message(WARNING "No ${SRC}: the FMU carries no binary for that platform")
endif()
