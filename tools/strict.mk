# Extra compiler flags for development builds (make install/test).
CXXFLAGS += -Wall -Wextra
CXX11FLAGS += -Wall -Wextra
CXX14FLAGS += -Wall -Wextra
CXX17FLAGS += -Wall -Wextra
CXXFLAGS += -Wno-cast-function-type
CXX11FLAGS += -Wno-cast-function-type
CXX14FLAGS += -Wno-cast-function-type
CXX17FLAGS += -Wno-cast-function-type
