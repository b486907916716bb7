struct V { float4 p : POSITION; };
uniform float4 U; uniform float A[4]; uniform int I;
float4 main(V v) : TARGET { for (int i = 0; i < 2; i++, U++) {} return 0; }
