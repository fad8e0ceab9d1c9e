import D, { a as b } from "./m";
export class A extends B implements C<T> {}
