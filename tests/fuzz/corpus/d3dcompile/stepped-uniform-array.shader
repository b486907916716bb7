struct V { float4 p : POSITION; };
uniform float4 U; uniform float A[4]; uniform int I;
float4 main(V v) : TARGET { int i = 0; return A[i]++; }
