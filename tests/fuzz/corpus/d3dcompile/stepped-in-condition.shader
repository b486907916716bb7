struct V { float4 p : POSITION; };
uniform float4 U; uniform float A[4]; uniform int I;
float4 main(V v) : TARGET { while (U++) {} do {} while (I--); return 0; }
